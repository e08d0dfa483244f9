// The Review profiles window and its editor: the list's captions, selecting,
// adding and deleting, and the editor's name, model, account picker, the 4000-
// character cap on instructions, the skills (typed and from the Add Skill menu,
// with the accounts' and the clones' skills loaded in the background) and the
// repositories it reviews by default.
#include "review_views/ProfileEditor.h"
#include "review_views/ReviewProfilesWindow.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"

#include "ReviewsKit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

using Skill = ReviewSkills::Skill;
using Account = ProfileEditor::Account;

namespace {

// A skill folder with its SKILL.md.
void writeSkill(const QString& skills, const QString& name, const QString& description)
{
    // The name is used twice, as the folder and in the front matter, and goes in unescaped. It
    // must therefore be a valid folder name; a skill whose name is not one has to be written by
    // hand.
    TestSupport::writeFile(skills + u'/' + name + QStringLiteral("/SKILL.md"),
        (QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: ") + description
            + QStringLiteral("\n---\n# x\n"))
            .toUtf8());
}

// Lists a menu as text: a separator becomes "# " and its title, an entry that can't be chosen gets
// " (disabled)". Emitting aboutToShow() by hand lets the code that fills the menu on opening run
// without a popup, which would block the test.
QStringList menuOf(QToolButton* button)
{
    QMenu* menu = button->menu();
    Q_EMIT menu->aboutToShow();
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << QStringLiteral("# ") + a->text();
        else
            out << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return out;
}

// The window as it is (its own palette), saved when snapshots are asked for.
void snap(QWidget* window, const QString& name)
{
    // Resizing, showing and draining happen whether or not a picture is saved, so a call to this
    // also leaves the window visible and laid out for the lines after it.
    window->resize(620, 500);
    window->show();
    TestSupport::drainEvents();
    TestSupport::saveSnapshot(window, QStringLiteral("reviews-") + name);
}

// Picks an entry as a user would: the menu is refreshed first, then the first enabled action with
// exactly this text is triggered. It returns at once because the action may rebuild the menu being
// walked. False means that there was no such entry, which callers assert on.
bool choose(QToolButton* button, const QString& title)
{
    Q_EMIT button->menu()->aboutToShow();
    for (QAction* a : button->menu()->actions())
        if (a->text() == title && a->isEnabled()) {
            a->trigger();
            return true;
        }
    return false;
}

// The order of the members matters. `defaults` needs the path of `dir`, `store` reads `defaults`,
// and `window` holds on to `store` and `repos`. They are built in that order and destroyed in
// reverse, so the window goes before what it uses.
class ProfilesWindowTest : public ::testing::Test
{
protected:
    // The window is given a function rather than a list, so it sees what `repos` holds at the time
    // of the call. A test can fill `repos` after construction, as long as it does so before
    // showing the window.
    ProfilesWindowTest()
        : store(defaults)
        , window(store, {[this] { return repos; }, TestSupport::homeDir(), QProcessEnvironment::systemEnvironment()})
    {
    }
    // The account folders lie under homeDir(), which outlives the fixture. Left in place, the
    // accounts and skills of one test would turn up in the menus of the next.
    ~ProfilesWindowTest() override
    {
        QDir(TestSupport::homeDir() + QStringLiteral("/.claude")).removeRecursively();
        QDir(TestSupport::homeDir() + QStringLiteral("/.claude-work")).removeRecursively();
    }

    // add() hands back a copy, so the new name counts only once update() has written it back. The
    // returned copy does not follow later edits either: use its id, and read the current values
    // with store.profile(id).
    ReviewProfile made(const QString& name)
    {
        ReviewProfile p = store.add();
        p.name = name;
        store.update(p);
        return p;
    }
    // Null while the window is closed. The window makes a new editor at times, for instance when
    // the skills have been read, so fetch it again after such a step instead of keeping the
    // pointer.
    ProfileEditor* editor() const { return window.window() ? window.window()->editor() : nullptr; }
    // Needs an open window. It reads the labels in each row's own widget, so the result is what
    // the user sees, in list order, for example "Security / Every repo".
    QStringList listNames() const
    {
        QStringList out;
        QListWidget* list = window.window()->list();
        for (int i = 0; i < list->count(); ++i)
            out << list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("name"))->text()
                    + QStringLiteral(" / ")
                    + list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("usage"))->text();
        return out;
    }

    QTemporaryDir dir;
    // Stored in the temporary folder, so each test begins without profiles and leaves the user's
    // real settings alone.
    UserDefaults defaults {dir.filePath(QStringLiteral("defaults.json"))};
    ReviewProfiles store;
    // Each entry is a repository's name and the folder of its clone, or std::nullopt where there
    // is no clone.
    QList<ReviewProfilesWindow::RepoFolder> repos;
    ReviewProfilesWindow window;
};

} // namespace

TEST_F(ProfilesWindowTest, TheListSaysWhereEachProfileReviews)
{
    const ReviewProfile a = made(QStringLiteral("Security"));
    // A name of blanks only, which the list shows as "Untitled".
    const ReviewProfile b = made(QStringLiteral(" "));
    const ReviewProfile c = made(QStringLiteral("Perf"));
    const ReviewProfile d = made(QStringLiteral("Docs"));
    const ReviewProfile e = made(QStringLiteral("Style"));
    // The captions follow from these calls. B is a default and has acme/app, so it reads "Every
    // repo, +1 repo". Perf is no default and has two, hence "2 repos". Style is a default with two
    // more, hence "+2 repos". Docs has neither and is told to be picked by hand.
    store.setDefault(a.id, true);
    store.setDefault(b.id, true);
    store.setRepo(QStringLiteral("acme/app"), b.id, true);
    store.setRepo(QStringLiteral("acme/app"), c.id, true);
    store.setDefault(e.id, true);
    store.setRepo(QStringLiteral("acme/web"), e.id, true);
    store.setRepo(QStringLiteral("acme/web"), c.id, true);
    store.setRepo(QStringLiteral("odd"), e.id, true);
    window.show();
    EXPECT_EQ(listNames(),
        (QStringList {QStringLiteral("Security / Every repo"), QStringLiteral("Untitled / Every repo, +1 repo"),
            QStringLiteral("Perf / 2 repos"), QStringLiteral("Docs / Pick it from Review with…"),
            QStringLiteral("Style / Every repo, +2 repos")}));
    // `c` was copied before any repository was assigned, so the count has to come from the store
    // and not from the profile passed in.
    EXPECT_EQ(ReviewProfilesWindow::usage(c, store), QStringLiteral("2 repos"));
    // With a single repository left the caption names it instead of counting, and drops the owner:
    // "acme/app" becomes "app".
    store.setRepo(QStringLiteral("acme/web"), c.id, false);
    EXPECT_EQ(ReviewProfilesWindow::usage(c, store), QStringLiteral("app"));
    // A name without a slash has no owner to drop and is shown whole.
    store.setRepo(QStringLiteral("odd"), d.id, true);
    EXPECT_EQ(ReviewProfilesWindow::usage(d, store), QStringLiteral("odd"));
    // The list follows the store at once.
    EXPECT_EQ(listNames().value(2), QStringLiteral("Perf / app"));
    snap(window.window(), QStringLiteral("profiles-list"));
}

namespace {

// The strongest contrast against the window's background across a widget's
// left edge (a few pixels either side of `x`, at the middle of `rect`), as the
// window draws it.
double edgeContrast(QWidget* window, QWidget* widget, const QRect& rect, int inset = 0)
{
    // Grabs the window rather than the widget, so that what lies behind a transparent part is in
    // the picture too. The picture is in device pixels, hence the factor on the widget coordinates
    // below.
    const QImage shown = window->grab().toImage();
    const double ratio = shown.devicePixelRatio();
    const QPoint at = widget->mapTo(window, QPoint(rect.left() + inset, rect.center().y()));
    // 1 is the lowest contrast there is, that of two equal colours.
    double best = 1;
    // Four pixels, from one left of the point to two right of it. A line one pixel wide may fall
    // on either side of the computed edge, and the strongest value finds it. With an `inset` the
    // same four pixels measure the fill instead.
    for (int dx = -1; dx <= 2; ++dx) {
        const QColor c = shown.pixelColor(int((at.x() + dx) * ratio), int(at.y() * ratio));
        best = std::max(best, TestSupport::contrast(c, SystemColor::windowBackground()));
    }
    return best;
}

// Asks the style where it draws the box, since that varies with style and font. The result is in
// the check box's own coordinates, as edgeContrast() expects.
QRect indicatorOf(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

} // namespace

// Which model is chosen, the "For every repo" box and where the keyboard is
// read on the dark window at 4.5:1 or more; what is not chosen does not.
TEST_F(ProfilesWindowTest, ChosenStateAndFocusReadOnTheDarkWindow)
{
    made(QStringLiteral("Security"));
    window.show();
    ReviewProfilesView* view = window.window();
    ASSERT_TRUE(view && editor());
    view->resize(620, 500);
    // Keyboard focus takes effect only in the active window, so the window is made active and
    // waited for before anything about focus is measured.
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    TestSupport::drainEvents();
    QAbstractButton* sonnet = editor()->model()->button(int(ReviewModel::sonnet));
    QAbstractButton* opus = editor()->model()->button(int(ReviewModel::opus));
    ASSERT_TRUE(sonnet && opus);
    // A new profile starts with sonnet, which is what makes the first pair of measurements below
    // meaningful.
    ASSERT_TRUE(sonnet->isChecked());
    // Inside the segment, clear of its caption and its edge.
    const auto fill = [&](QAbstractButton* b) { return edgeContrast(view, b, b->rect(), 4); };
    // The two limits lie far apart on purpose: 4.5 or more is clearly visible, below 1.5 is close
    // to the background. A half-tinted segment would fail either way.
    EXPECT_GE(fill(sonnet), 4.5);
    EXPECT_LT(fill(opus), 1.5);
    QTest::mouseClick(opus, Qt::LeftButton);
    TestSupport::drainEvents();
    // The click is stored at once, and the measurements after it show that the fill moved from one
    // segment to the other.
    EXPECT_EQ(store.profiles().first().model, ReviewModel::opus);
    EXPECT_GE(fill(opus), 4.5);
    EXPECT_LT(fill(sonnet), 1.5);

    // The keyboard on the segment not chosen: its ring, not the plain edge.
    const double plainEdge = edgeContrast(view, sonnet, sonnet->rect());
    // Given the Tab reason because a style may draw its ring for keyboard focus only. Focus alone
    // does not choose the segment: opus stays chosen, so the contrast measured next is that of the
    // ring and not of a fill.
    sonnet->setFocus(Qt::TabFocusReason);
    TestSupport::drainEvents();
    const double ringEdge = edgeContrast(view, sonnet, sonnet->rect());
    EXPECT_GE(ringEdge, 4.5);
    EXPECT_GT(ringEdge, plainEdge);
    TestSupport::saveSnapshot(view, QStringLiteral("reviews-profiles-focus"));

    QCheckBox* every = editor()->everyRepo();
    ASSERT_FALSE(every->isChecked());
    const QRect box = indicatorOf(every);
    const auto edgeColour
        = [&] { return view->grab().toImage().pixelColor(every->mapTo(view, QPoint(box.left(), box.center().y()))); };
    // First the outline at the box's left edge, then a point a quarter of the way in. An unticked
    // box has to have a visible outline and an inside that looks like the window.
    EXPECT_GE(edgeContrast(view, every, box), 4.5) << "the empty box shows";
    EXPECT_LT(edgeContrast(view, every, box, box.width() / 4), 1.5);
    const QColor plain = edgeColour();
    every->setFocus(Qt::TabFocusReason);
    TestSupport::drainEvents();
    const QColor ring = edgeColour();
    // Compares colours, not contrast: the outline of the unfocused box already reaches 4.5, so a
    // contrast check alone would pass even if focus changed nothing.
    EXPECT_NE(ring, plain) << "the keyboard on the box shows";
    EXPECT_GE(TestSupport::contrast(ring, SystemColor::windowBackground()), 4.5);
    every->click();
    TestSupport::drainEvents();
    ASSERT_TRUE(every->isChecked());
    // The same quarter point that had to stay below 1.5 while the box was empty.
    EXPECT_GE(edgeContrast(view, every, box, box.width() / 4), 4.5) << "a ticked box is filled";
    TestSupport::saveSnapshot(view, QStringLiteral("reviews-profiles-every-repo"));
}

// The chosen profile's row reads as chosen at 4.5:1 or more against the list,
// and so do both its captions on that fill, with the keyboard in the list or
// not; a row not chosen keeps the list's own background.
TEST_F(ProfilesWindowTest, TheChosenRowAndItsCaptionsReadInTheList)
{
    made(QStringLiteral("Security"));
    // Made second, so it sits below Security and the Up key further down has a row to move to.
    const ReviewProfile perf = made(QStringLiteral("Perf"));
    window.show(perf.id);
    ReviewProfilesView* view = window.window();
    ASSERT_TRUE(view);
    view->resize(620, 500);
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    QListWidget* list = view->list();
    // The fills are measured against the list's own background, not the window's, because that is
    // what surrounds a row.
    const QColor listBackground = list->viewport()->palette().color(QPalette::Base);
    // The strongest contrast of a caption's pixels on the colour under them.
    const auto captionContrast = [&](const QImage& shown, QLabel* label, const QColor& under) {
        // The label's area in the window's coordinates, which are those of the grabbed picture.
        const QRect r(label->mapTo(view, QPoint(0, 0)), label->size());
        double best = 1;
        // Letters have soft edges that blend into the fill, so most pixels are weaker than the
        // text colour. The strongest one stands for the text itself.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, TestSupport::contrast(shown.pixelColor(x, y), under));
        return best;
    };
    // Run once for each way the row can come to be chosen. ASSERT_EQ inside a lambda leaves only
    // the lambda, not the test, and needs it to return nothing. The trace adds the stage to a
    // failure message.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        TestSupport::drainEvents();
        const QImage shown = view->grab().toImage();
        // Pixels are read at widget coordinates without scaling, which is right only at a ratio of
        // 1.
        ASSERT_EQ(shown.devicePixelRatio(), 1.0);
        for (int row = 0; row < list->count(); ++row) {
            // Each item carries its profile's id under Qt::UserRole. It is compared with the
            // window's selection rather than the list's current row, so the two have to agree.
            const bool chosen = list->item(row)->data(Qt::UserRole).toString() == window.selection();
            const QRect r = list->visualItemRect(list->item(row));
            // At the row's right end, clear of its captions.
            const QColor fill = shown.pixelColor(list->viewport()->mapTo(view, QPoint(r.right() - 4, r.center().y())));
            const double fillContrast = TestSupport::contrast(fill, listBackground);
            QWidget* cell = list->itemWidget(list->item(row));
            if (!chosen) {
                EXPECT_LT(fillContrast, 1.5) << "row " << row;
                // A row that isn't chosen is done here; its captions are not measured.
                continue;
            }
            EXPECT_GE(fillContrast, 4.5) << "the chosen row's fill";
            for (const char* name : {"name", "usage"})
                EXPECT_GE(captionContrast(shown, cell->findChild<QLabel*>(QLatin1String(name)), fill), 4.5)
                    << "the chosen row's " << name;
        }
    };
    check("chosen from outside");
    list->setFocus(Qt::TabFocusReason);
    // From Perf in the second row to Security in the first. The key has to move the window's
    // selection too, not just the highlight in the list.
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_NE(window.selection(), perf.id) << "Up chose the row above";
    check("chosen by the keyboard, the list holding it");
    TestSupport::saveSnapshot(view, QStringLiteral("reviews-profiles-list-chosen"));
    // Takes the keyboard out of the list. Many styles pale the selection when that happens, and
    // the chosen row has to stay just as readable.
    editor()->nameField()->setFocus(Qt::TabFocusReason);
    check("the keyboard elsewhere");
}

TEST_F(ProfilesWindowTest, SelectingAddingAndDeleting)
{
    // Nothing stored: the empty pane, whose button makes the first profile.
    window.show();
    ReviewProfilesView* view = window.window();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Review profiles"));
    EXPECT_TRUE(view->emptyPane()->isVisibleTo(view));
    EXPECT_FALSE(view->deleteButton()->isEnabled());
    snap(view, QStringLiteral("profiles-empty"));
    // Found by its object name within the empty pane, so it is this button that is tested and not
    // the add button of the window.
    view->emptyPane()->findChild<QPushButton*>(QStringLiteral("newProfile"))->click();
    ASSERT_EQ(store.profiles().size(), 1);
    EXPECT_EQ(store.profiles()[0].name, QStringLiteral("New reviewer"));
    // A new profile is selected straight away, which is what brings up its editor.
    EXPECT_EQ(window.selection(), store.profiles()[0].id);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New reviewer"));

    // A second, then the first selected from outside: the same window switches.
    view->addButton()->click();
    const QString first = store.profiles()[0].id;
    const QString second = store.profiles()[1].id;
    EXPECT_EQ(window.selection(), second);
    window.show(first);
    // Showing another profile reuses the open window; a second one is not made.
    EXPECT_EQ(window.window(), view);
    EXPECT_EQ(editor()->profile().id, first);
    EXPECT_EQ(view->list()->currentItem()->data(Qt::UserRole).toString(), first);
    // Clicking a row selects it.
    view->list()->setCurrentRow(1);
    // The list reports a change of row back to the window, the opposite direction from show(first)
    // above, where the window moved the list.
    EXPECT_EQ(window.selection(), second);

    // Deleting the selection selects the first remaining one; the last one leaves the empty pane.
    view->deleteButton()->click();
    EXPECT_EQ(store.profiles().size(), 1);
    EXPECT_EQ(window.selection(), first);
    view->deleteButton()->click();
    EXPECT_TRUE(store.profiles().isEmpty());
    // With no profiles left the selection is empty, not an id that no longer exists. The reopening
    // below depends on that.
    EXPECT_EQ(window.selection(), std::nullopt);
    EXPECT_TRUE(view->emptyPane()->isVisibleTo(view));

    // Closed and opened again: with profiles and no selection, the first; the selection survives closing.
    const ReviewProfile a = made(QStringLiteral("A"));
    const ReviewProfile b = made(QStringLiteral("B"));
    view->close();
    // Closing takes effect only after events have run, so the test waits for window() to become
    // null before it opens the window again.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window() == nullptr; }));
    window.show();
    // The last deletion cleared the selection, so opening falls back to the first profile, A,
    // although B was added later.
    EXPECT_EQ(window.selection(), a.id);
    window.show(b.id);
    window.window()->close();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window() == nullptr; }));
    // Opened without an id: B is still selected because the selection belongs to `window`, which
    // lives on, and not to the view that was closed.
    window.show();
    EXPECT_EQ(window.selection(), b.id);
    // A selection that names no profile shows the empty pane.
    window.setSelection(QStringLiteral("gone"));
    EXPECT_TRUE(window.window()->emptyPane()->isVisibleTo(window.window()));
}

TEST_F(ProfilesWindowTest, TheEditorWritesEveryChangeAndCapsTheInstructions)
{
    const ReviewProfile p = made(QStringLiteral("Security"));
    window.show(p.id);
    ProfileEditor* e = editor();
    ASSERT_TRUE(e);

    // Typed at the end of the existing text. No save step follows: the store has the new name as
    // soon as the keys are handled.
    QTest::keyClicks(e->nameField(), QStringLiteral(" team"));
    EXPECT_EQ(store.profile(p.id)->name, QStringLiteral("Security team"));
    e->model()->button(int(ReviewModel::opus))->click();
    EXPECT_EQ(store.profile(p.id)->model, ReviewModel::opus);

    // 5000 characters pasted: the first 4000 stay, and the note says so.
    e->instructionsField()->setPlainText(QString(5000, u'x'));
    EXPECT_EQ(store.profile(p.id)->instructions, QString(4000, u'x'));
    // The field itself is cut as well, so what is seen and what is stored stay the same.
    EXPECT_EQ(e->instructionsField()->toPlainText().size(), 4000);
    EXPECT_EQ(e->instructionsNote()->text(), QStringLiteral("What this reviewer should look for. 4000/4000"));
    // User-perceived characters: a flag or an accent at the limit stays whole.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // two code points, one character
    const QString accent = QStringLiteral("e\u0301");
    // 3999 letters and two flags are 4001 characters as a reader counts them. The first flag is
    // number 4000 and stays, the second goes. A flag takes four QChars, so cutting at 4000 of
    // those would leave a quarter of one.
    e->instructionsField()->setPlainText(QString(3999, u'y') + flag + flag);
    EXPECT_EQ(store.profile(p.id)->instructions, QString(3999, u'y') + flag);
    EXPECT_EQ(ProfileEditor::characters(store.profile(p.id)->instructions), 4000);
    // The same limit for a letter and its combining accent, two code points that count as one
    // character; the second "é" is dropped whole.
    EXPECT_EQ(ProfileEditor::clipped(QString(3999, u'y') + accent + accent), QString(3999, u'y') + accent);
    EXPECT_EQ(ProfileEditor::clipped(QStringLiteral("short")), QStringLiteral("short"));
    e->instructionsField()->setPlainText(QStringLiteral("Focus on auth."));
    EXPECT_EQ(e->instructionsNote()->text(), QStringLiteral("What this reviewer should look for. 14/4000"));
    snap(window.window(), QStringLiteral("profiles-editor"));

    // "For every repo" off and on moves the id to the end of the defaults.
    const ReviewProfile other = made(QStringLiteral("Other"));
    // Set through the store while the editor is open. The box has to follow, because the first
    // click below is expected to switch the default off.
    store.setDefault(p.id, true);
    store.setDefault(other.id, true);
    e->everyRepo()->click();
    // The defaults go from p, other to just other, and the second click appends p again. The order
    // is kept in the store, so switching off and on is not without effect.
    EXPECT_EQ(store.defaultIDs(), QStringList {other.id});
    e->everyRepo()->click();
    EXPECT_EQ(store.defaultIDs(), (QStringList {other.id, p.id}));
    EXPECT_TRUE(e->everyRepo()->isChecked());
}

TEST_F(ProfilesWindowTest, TypedSkillsAndTheSkillsMenu)
{
    // Skills of the default account, of a second account, and of a clone.
    const QString home = TestSupport::homeDir();
    QDir().mkpath(home + QStringLiteral("/.claude/projects"));
    QDir().mkpath(home + QStringLiteral("/.claude-work/projects"));
    // Two names are there twice on purpose: "review-pr" in both accounts and "shared" in the
    // default account and the clone. Each should be offered once, under "Yours", since the
    // reviewer's own account comes first.
    writeSkill(home + QStringLiteral("/.claude/skills"), QStringLiteral("review-pr"), QStringLiteral("Reviews PRs"));
    writeSkill(home + QStringLiteral("/.claude/skills"), QStringLiteral("shared"), QStringLiteral("Mine"));
    writeSkill(
        home + QStringLiteral("/.claude-work/skills"), QStringLiteral("compliance"), QStringLiteral("Work rules"));
    writeSkill(
        home + QStringLiteral("/.claude-work/skills"), QStringLiteral("review-pr"), QStringLiteral("Offered already"));
    const QString clone = home + QStringLiteral("/clones/app");
    writeSkill(
        clone + QStringLiteral("/.claude/skills"), QStringLiteral("house-style"), QStringLiteral("The repo's style"));
    writeSkill(clone + QStringLiteral("/.claude/skills"), QStringLiteral("shared"), QStringLiteral("The repo's copy"));
    // The second repository has no clone and so no folder to read skills from; it must not show up
    // as a section in the menu.
    repos = {{QStringLiteral("acme/app"), clone}, {QStringLiteral("acme/web"), std::nullopt}};

    const ReviewProfile p = made(QStringLiteral("Security"));
    window.show(p.id);
    ProfileEditor* e = editor();
    ASSERT_TRUE(e);
    // Before the skills are read: no skills found, only the default account.
    EXPECT_EQ(menuOf(e->skillMenuButton()), QStringList {QStringLiteral("No skills found (disabled)")});
    // The skills are read in the background, so the full menu can be checked only after the window
    // reports that it is loaded.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window()->isLoaded(); }));

    // Own skills first, then the clone's under the repository's short name, then those of the
    // other account. The duplicates are missing from the later sections.
    EXPECT_EQ(menuOf(e->skillMenuButton()),
        (QStringList {QStringLiteral("# Yours"), QStringLiteral("review-pr"), QStringLiteral("shared"),
            QStringLiteral("# app"), QStringLiteral("house-style"), QStringLiteral("# work account"),
            QStringLiteral("compliance")}));

    // Typed: blanks and slashes trimmed; a name already there, or nothing, is not added and stays typed.
    e->skillField()->setText(QStringLiteral(" /review-pr/ "));
    EXPECT_TRUE(e->addSkillButton()->isEnabled());
    // Return in the field does the same as the add button, and the field is emptied because the
    // skill was added.
    QTest::keyClick(e->skillField(), Qt::Key_Return);
    EXPECT_EQ(store.profile(p.id)->skills, QStringList {QStringLiteral("review-pr")});
    EXPECT_TRUE(e->skillField()->text().isEmpty());
    e->skillField()->setText(QStringLiteral("review-pr"));
    // Called directly, without a click. "review-pr" is in the list already, so nothing changes and
    // the text stays for the user to correct.
    e->addTyped();
    EXPECT_EQ(e->skillField()->text(), QStringLiteral("review-pr"));
    // Trimming leaves nothing of a lone slash, so the list keeps its one skill.
    e->skillField()->setText(QStringLiteral("/"));
    e->addTyped();
    EXPECT_EQ(store.profile(p.id)->skills.size(), 1);
    e->skillField()->setText(QStringLiteral(" \t"));
    EXPECT_FALSE(e->addSkillButton()->isEnabled());

    // From the menu; one of another account switches the reviewer to it.
    ASSERT_TRUE(choose(e->skillMenuButton(), QStringLiteral("house-style")));
    ASSERT_TRUE(choose(e->skillMenuButton(), QStringLiteral("compliance")));
    // Skills are kept in the order they were added, typed and picked alike.
    EXPECT_EQ(store.profile(p.id)->skills,
        (QStringList {QStringLiteral("review-pr"), QStringLiteral("house-style"), QStringLiteral("compliance")}));
    // "compliance" exists only in the second account, so picking it moved the reviewer there.
    // "house-style" comes from a clone and needs no such switch.
    EXPECT_EQ(store.profile(p.id)->account, QStringLiteral(".claude-work"));
    EXPECT_EQ(e->accountPicker()->currentText(), QStringLiteral("work (~/.claude-work)"));
    snap(window.window(), QStringLiteral("profiles-skills"));

    // The chips remove their skill.
    const auto chips = e->skillChips()->findChildren<PlainButton*>(QStringLiteral("remove"));
    ASSERT_EQ(chips.size(), 3);
    // The second chip, "house-style". The chips may be made anew after a removal, so the pointers
    // in `chips` are not used past this click.
    chips[1]->click();
    TestSupport::drainEvents();
    EXPECT_EQ(store.profile(p.id)->skills, (QStringList {QStringLiteral("review-pr"), QStringLiteral("compliance")}));
}

TEST_F(ProfilesWindowTest, AClonesSkillNamedInMarkupShowsAsWritten)
{
    // A cloned repository names its skill: an image tag would be read from disk as the chip is laid out.
    const QString home = TestSupport::homeDir();
    QDir().mkpath(home + QStringLiteral("/.claude/projects"));
    // The file really exists in the test's home folder, so the image tag below points at something
    // that could be read.
    const QString target = home + QStringLiteral("/.ssh/id_ed25519");
    TestSupport::writeFile(target, "not an image");
    const QString clone = home + QStringLiteral("/clones/app");
    // Holds an image tag and bold text. Shown as written, both stay visible as characters; read as
    // HTML, neither would.
    const QString name = QStringLiteral("<img src=\"") + target + QStringLiteral("\"> <b>tidy</b>");
    // Written by hand and not with writeSkill(), because this name has slashes and can't be a
    // folder. The folder is called "tidy", so the menu has to take the name from the front matter.
    TestSupport::writeFile(clone + QStringLiteral("/.claude/skills/tidy/SKILL.md"),
        (QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: tidies\n---\n")).toUtf8());
    repos = {{QStringLiteral("acme/app"), clone}};

    const ReviewProfile p = made(QStringLiteral("Security"));
    window.show(p.id);
    ProfileEditor* e = editor();
    ASSERT_TRUE(e);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window()->isLoaded(); }));
    ASSERT_TRUE(choose(e->skillMenuButton(), name));
    // The name is stored exactly as the clone gave it. Keeping it plain is up to the label that
    // shows it.
    EXPECT_EQ(store.profile(p.id)->skills, QStringList {name});
    TestSupport::drainEvents();
    ASSERT_TRUE(e->skillChips());
    // Collects only labels that show their text literally. If the chip's label took the name as
    // HTML, it would be left out here and the comparison below would fail.
    QStringList shown;
    for (QLabel* label : e->skillChips()->findChildren<QLabel*>()) {
        // Qt reads a label's text as HTML where it looks like HTML unless told it is plain.
        if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
            shown << label->text();
    }
    EXPECT_EQ(shown, QStringList {name});
}

// Tests the editor's static functions on plain values, with no window, store or files. This is
// where the exact grouping, order and wording are settled.
TEST(ProfileEditorMenus, SkillsAndAccountsAsData)
{
    // The description is made from the name, so a help text such as "d-mine" shows which skill it
    // came from.
    const auto skill = [](const char* name, const char* source) {
        return Skill {
            QString::fromLatin1(name), QStringLiteral("d-") + QString::fromLatin1(name), QString::fromLatin1(source)};
    };
    ReviewProfile p;
    // Already among the reviewer's skills, so it is still in the list of skills on offer but no
    // longer in the menu.
    p.skills = {QStringLiteral("taken")};
    // Pairs of an account and its skills, where std::nullopt is the default account. "mine"
    // appears in both accounts and once more among the clones' skills.
    const ProfileEditor::Personal personal {{std::nullopt, {skill("mine", "Yours"), skill("taken", "Yours")}},
        {QStringLiteral(".claude-work"), {skill("mine", "Yours"), skill("work-only", "Yours")}}};
    const QList<Skill> repoSkills {skill("zeta", "zed"), skill("mine", "app"), skill("alpha", "app")};
    // Seen from the default account: its own skills first, then the clones' in the order given.
    // The "mine" of app is dropped because that name is taken.
    const QList<Skill> offered = ProfileEditor::skills(personal, std::nullopt, repoSkills);
    QStringList names;
    for (const Skill& s : offered)
        names << s.name + u'@' + s.source;
    // The account's copy wins over a clone's.
    EXPECT_EQ(names,
        (QStringList {QStringLiteral("mine@Yours"), QStringLiteral("taken@Yours"), QStringLiteral("zeta@zed"),
            QStringLiteral("alpha@app")}));

    const QList<Account> accounts {std::nullopt, QStringLiteral(".claude-work")};
    // Turns the flat list into sections. "app" comes before "zed" although zeta was given first.
    // The other account adds only "work-only", since "mine" is on offer already, and its help text
    // warns that choosing it switches the account.
    const auto menu = ProfileEditor::skillMenu(p, offered, accounts, personal);
    EXPECT_TRUE(menu.empty.isEmpty());
    QStringList shape;
    for (const auto& section : menu.sections) {
        shape << QStringLiteral("# ") + section.title;
        for (const auto& entry : section.entries)
            shape << entry.name + QStringLiteral(" | ") + entry.help;
    }
    EXPECT_EQ(shape,
        (QStringList {QStringLiteral("# Yours"), QStringLiteral("mine | d-mine"), QStringLiteral("# app"),
            QStringLiteral("alpha | d-alpha"), QStringLiteral("# zed"), QStringLiteral("zeta | d-zeta"),
            QStringLiteral("# work account"),
            QStringLiteral("work-only | Switches this reviewer to the work account. d-work-only")}));
    // An empty menu has two explanations: there are no skills at all, or the reviewer has every
    // one of them. The two must not read alike.
    EXPECT_EQ(ProfileEditor::skillMenu(p, {}, {std::nullopt}, {}).empty, QStringLiteral("No skills found"));
    EXPECT_EQ(
        ProfileEditor::skillMenu(p, {skill("taken", "Yours")}, {std::nullopt}, {}).empty, QStringLiteral("All added"));

    // The account picker's options and their titles.
    EXPECT_EQ(ProfileEditor::accountTitle(std::nullopt), QStringLiteral("Default (~/.claude)"));
    // The ".claude-" in front is dropped for the short title, and the folder is given in brackets.
    // A folder without that beginning, such as "other", keeps its full name.
    EXPECT_EQ(ProfileEditor::accountTitle(QStringLiteral(".claude-work")), QStringLiteral("work (~/.claude-work)"));
    EXPECT_EQ(ProfileEditor::accountTitle(QStringLiteral(".claude")), QStringLiteral("Default (~/.claude)"));
    EXPECT_EQ(ProfileEditor::accountTitle(QStringLiteral("other")), QStringLiteral("other (~/other)"));
    // An account that is chosen but not among the known ones is put first, so the picker can show
    // the reviewer's present setting. One that is known leaves the list as it was.
    EXPECT_EQ(ProfileEditor::accountOptions({std::nullopt}, QStringLiteral(".claude-gone")),
        (QList<Account> {QStringLiteral(".claude-gone"), std::nullopt}));
    EXPECT_EQ(ProfileEditor::accountOptions(accounts, QStringLiteral(".claude-work")), accounts);
    // Only blanks and slashes at the ends go; the colon between plugin and skill stays.
    EXPECT_EQ(ProfileEditor::typedName(QStringLiteral("  /plugin:skill/ ")), QStringLiteral("plugin:skill"));
    // Nothing is left after trimming, which is reported as no name rather than an empty one.
    EXPECT_EQ(ProfileEditor::typedName(QStringLiteral(" / ")), std::nullopt);
}

TEST_F(ProfilesWindowTest, TheAccountRowAndTheRepositoriesAProfileReviews)
{
    // None of them has a clone, and all three are offered nonetheless: choosing repositories does
    // not depend on local folders.
    repos = {{QStringLiteral("acme/app"), std::nullopt}, {QStringLiteral("acme/web"), std::nullopt},
        {QStringLiteral("acme/cli"), std::nullopt}};
    const ReviewProfile p = made(QStringLiteral("Security"));
    const ReviewProfile other = made(QStringLiteral("Perf"));
    store.setRepo(QStringLiteral("acme/web"), other.id, true);
    // An id that belongs to no profile. It must not be counted as a companion, so acme/web says
    // "with Perf" and nothing more.
    store.setRepo(QStringLiteral("acme/web"), QStringLiteral("gone-id"), true);

    // One account and none chosen: no account row.
    window.show(p.id);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window()->isLoaded(); }));
    ProfileEditor* e = editor();
    EXPECT_FALSE(e->accountRow()->isVisibleTo(e));

    EXPECT_EQ(menuOf(e->repoMenuButton()),
        (QStringList {QStringLiteral("acme/app"), QStringLiteral("acme/web (with Perf)"), QStringLiteral("acme/cli")}));
    // The whole text has to match, so the companion's name is part of the title passed here.
    ASSERT_TRUE(choose(e->repoMenuButton(), QStringLiteral("acme/web (with Perf)")));
    ASSERT_TRUE(choose(e->repoMenuButton(), QStringLiteral("acme/app")));
    // The web repository was chosen first, yet app is listed first: the result does not follow the
    // order of the clicks.
    EXPECT_EQ(store.repos(p.id), (QStringList {QStringLiteral("acme/app"), QStringLiteral("acme/web")}));
    EXPECT_EQ(ProfileEditor::companions(store, QStringLiteral("acme/web"), p.id), QStringList {QStringLiteral("Perf")});
    const auto rows = e->repoRows()->findChildren<QWidget*>(QStringLiteral("repo"));
    ASSERT_EQ(rows.size(), 2);
    QStringList rowTexts;
    // Joins the labels of each row, since the companions stand in a label of their own next to the
    // repository's name.
    for (QWidget* row : rows) {
        QStringList labels;
        for (QLabel* l : row->findChildren<QLabel*>())
            labels << l->text();
        rowTexts << labels.join(u' ');
    }
    EXPECT_EQ(rowTexts, (QStringList {QStringLiteral("acme/app"), QStringLiteral("acme/web with Perf")}));
    ASSERT_TRUE(choose(e->repoMenuButton(), QStringLiteral("acme/cli")));
    // All three repositories are assigned now, so a single disabled entry takes the place of an
    // empty menu.
    EXPECT_EQ(menuOf(e->repoMenuButton()), QStringList {QStringLiteral("No other repos (disabled)")});
    snap(window.window(), QStringLiteral("profiles-repos"));

    // The row's remove button.
    for (QWidget* row : e->repoRows()->findChildren<QWidget*>(QStringLiteral("repo")))
        if (row->property("repo").toString() == QLatin1String("acme/app"))
            row->findChild<PlainButton*>(QStringLiteral("removeRepo"))->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !store.repos(p.id).contains(QStringLiteral("acme/app")); }));

    // A profile naming an account that has gone still shows it.
    ReviewProfile away = store.profile(p.id).value();
    away.account = QStringLiteral(".claude-gone");
    store.update(away);
    // Selecting the other profile and coming back has the editor show the changed profile afresh.
    // `e` is fetched again afterwards because the old pointer may no longer be the editor on show.
    window.show(other.id);
    window.show(p.id);
    e = editor();
    // There is still just one account on disk, but the row appears because the profile names
    // another. Without it the user could not see or undo that choice.
    EXPECT_TRUE(e->accountRow()->isVisibleTo(e));
    EXPECT_EQ(e->accountPicker()->currentText(), QStringLiteral("gone (~/.claude-gone)"));
    QStringList options;
    for (int i = 0; i < e->accountPicker()->count(); ++i)
        options << e->accountPicker()->itemText(i);
    EXPECT_EQ(options, (QStringList {QStringLiteral("gone (~/.claude-gone)"), QStringLiteral("Default (~/.claude)")}));
    e->accountPicker()->setCurrentIndex(1);
    // QComboBox emits activated() only when a user picks an entry, not for setCurrentIndex(), so
    // the test sends the signal itself.
    Q_EMIT e->accountPicker()->activated(1);
    // The default account is stored as no account at all, not as ".claude".
    EXPECT_EQ(store.profile(p.id)->account, std::nullopt);
}

TEST_F(ProfilesWindowTest, TheKeyboardReachesTheChipsAndEscapeCloses)
{
    ReviewProfile p = made(QStringLiteral("Security"));
    p.skills = {QStringLiteral("lint"), QStringLiteral("house-style")};
    store.update(p);
    window.show(p.id);
    ReviewProfilesView* view = window.window();
    ASSERT_TRUE(view);
    view->activateWindow();
    // QApplication::focusWidget(), on which the loop below relies, is null while no window of the
    // program is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    // The editor is made again once the skills are read: its chips are the ones after that.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view->isLoaded(); }));
    TestSupport::drainEvents();
    const auto chips = editor()->skillChips()->findChildren<PlainButton*>(QStringLiteral("remove"));
    ASSERT_EQ(chips.size(), 2);
    // Tab reaches each chip's remove button.
    QSet<QWidget*> reached;
    // Sixty steps are far more than the window needs, and they end the loop if Tab gets stuck
    // somewhere. `reached` is a set, so coming back to the same chip does not count twice.
    for (int i = 0; i < 60 && reached.size() < 2; ++i) {
        // Each key goes to the widget that has the focus at that moment, as it would from a real
        // keyboard; the window itself stands in when there is none.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_Tab);
        // The cast gives null for a widget of another type, and null is not in `chips`.
        if (chips.contains(qobject_cast<PlainButton*>(QApplication::focusWidget())))
            reached.insert(QApplication::focusWidget());
    }
    ASSERT_EQ(reached.size(), 2) << "Tab never reached the chips";
    // A multi-line text field takes Tab as a character by default, which would both end the tour
    // there and change the stored instructions.
    EXPECT_EQ(store.profile(p.id)->instructions, QString()) << "Tab typed nothing on its way";
    // Space on the focused one removes its skill.
    QWidget* focused = QApplication::focusWidget();
    // The loop stopped on the chip it reached last, so which one has the focus depends on the tab
    // order. The index tells, and 1 - index is the skill that must remain: with chip 1 removed,
    // "lint" is left.
    const int index = chips.indexOf(qobject_cast<PlainButton*>(focused));
    QTest::keyClick(focused, Qt::Key_Space);
    TestSupport::drainEvents();
    EXPECT_EQ(store.profile(p.id)->skills, QStringList {p.skills.value(1 - index)});

    // Escape closes the window; the edits are stored already.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.window() == nullptr; }));
    EXPECT_EQ(store.profile(p.id)->skills.size(), 1);
}

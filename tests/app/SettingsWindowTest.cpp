/*
 * Tests the settings window, PopoverView, from both sides: which rows it shows, what its switches
 * read and store, what its buttons call, and how it sizes, places and colours itself. The fixture
 * builds one application over a defaults file in a temporary directory, and a test then creates
 * the view from that application's settings parts. Some tests click a control and read Settings,
 * the stored defaults or a log of service calls; others change Settings and look at the visible
 * rows. Views from make() get services that just write to the log, while the tests of placement,
 * the folder dialog and the single window take the application's own services. A view has to be
 * gone before the application it was built from.
 */
#include "app/AppModel.h"
#include "app/LogoMark.h"
#include "app/PopoverView.h"
#include "app/SettingsRows.h"
#include "app/Updater.h"
#include "desk/Screenshots.h"
#include "notch/NotchGeometry.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/BundleInfo.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/UserDefaults.h"
#include "platform/ViewTransitions.h"
#include "settings/Settings.h"
#include "ui/Animations.h"
#include "ui/Controls.h"
#include "ui/Text.h"

#include "AppHarness.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "fakes/FakeLoginItem.h"
#include "fakes/FakeNotifier.h"
#include "fakes/FakeWorkspace.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using TestSupport::drainEvents;

namespace {

// Pending events run between showing and saving, so that layout and painting are done when the
// picture is taken. The window stays shown afterwards. The name gets a prefix: "settings" is saved
// as "app-settings".
void snapshot(QWidget* window, const QString& name)
{
    window->show();
    QCoreApplication::processEvents();
    TestSupport::saveSnapshot(window, QStringLiteral("app-") + name);
}

// Member order matters here: the harness takes its file path from `dir`, and the two references
// bind to members of the harness, so each must be declared after what it uses.
class SettingsWindowTest : public ::testing::Test
{
protected:
    SettingsWindowTest()
        : harness(dir.filePath(QStringLiteral("defaults.json")))
    {
        // Stored before build(), so that the application starts with the first run already marked
        // as finished at the current onboarding version.
        defaults.set(Settings::Keys::onboardingFinishedVersion.key(), OnboardingWindow::version);
        // Borrowed from the built application: the pointer is good until the destructor resets
        // harness.app.
        settings = &harness.build().settings();
        drainEvents();
    }
    // The view goes first because it was built from the application's parts, and its services
    // write into `calls`. Leaving this to member order would destroy `calls` and `chosen` before
    // the view, as they are declared after it.
    ~SettingsWindowTest() override
    {
        view.reset();
        harness.app.reset();
    }

    // Each service adds one entry to `calls`, so a test can compare which buttons were pressed,
    // how often and in what order as a single list. The lambdas capture the fixture, which
    // therefore has to outlive the view.
    PopoverView::Services fakes()
    {
        PopoverView::Services s;
        s.showReviewProfiles = [this] { calls << QStringLiteral("review profiles"); };
        s.showSetup = [this] { calls << QStringLiteral("setup"); };
        s.showFeedback = [this](PopoverView::FeedbackKind kind) {
            calls << (kind == PopoverView::FeedbackKind::bug ? QStringLiteral("feedback bug")
                                                             : QStringLiteral("feedback need"));
        };
        // Logs where the chooser would start, then answers with whatever the test put in `chosen`.
        // While that is empty, the answer is the same as from a cancelled dialog.
        s.chooseFolder = [this](const std::optional<QUrl>& start) {
            calls << QStringLiteral("choose from ") + (start ? start->toLocalFile() : QStringLiteral("nothing"));
            return chosen;
        };
        s.quit = [this] { calls << QStringLiteral("quit"); };
        return s;
    }

    // Replaces the view of an earlier make() in the same test, so references to that one must not
    // be used afterwards. The new view is constructed before the old one is destroyed, which means
    // both exist for a moment.
    PopoverView& make(PopoverView::Build build = {QStringLiteral("beta"), QStringLiteral("v1.2.3 beta")})
    {
        view = std::make_unique<PopoverView>(harness.app->settingsParts(), fakes(), build);
        return *view;
    }

    // Matches a whole text, not a part of one, among the visible texts of the fixture's own view.
    // Tests that open a window through present() cannot use it for that window.
    bool shows(const QString& text) const { return TestSupport::visibleTexts(view.get()).contains(text); }
    Screenshots* screenshots() const { return &harness.app->screenshots(); }

    QTemporaryDir dir;
    TestSupport::AppHarness harness;
    UserDefaults& defaults = harness.defaults;
    FakeLoginItem& loginItem = harness.loginItem;
    Settings* settings = nullptr;
    std::unique_ptr<PopoverView> view;
    QStringList calls;
    // The folder the faked chooser returns; empty means cancelled.
    std::optional<QUrl> chosen;
};

// Ties a row, found by its title, to the getter, setter and stored key of its setting. The member
// pointers let one loop run the same checks on every entry.
struct SwitchCase
{
    const char* title;
    bool (Settings::*read)() const;
    void (Settings::*write)(bool);
    const Setting<bool>& key; // the stored key
};

// The order is that of the rows in the window, since EverySwitchReadsAndWritesItsSetting compares
// it with optionRows(). A new switch has to be entered at its place. "Launch at login" is left out
// because its state comes from the login item and has no key in the defaults.
const SwitchCase kSwitches[] = {
    {"Notch panel", &Settings::notchPanel, &Settings::setNotchPanel, Settings::Keys::notchPanel},
    {"On every display", &Settings::notchOnEveryDisplay, &Settings::setNotchOnEveryDisplay,
        Settings::Keys::notchOnEveryDisplay},
    {"Show names", &Settings::notchNames, &Settings::setNotchNames, Settings::Keys::notchNames},
    {"AI session briefs", &Settings::aiBriefs, &Settings::setAiBriefs, Settings::Keys::aiBriefs},
    {"Notify when long turns finish", &Settings::agentNotifications, &Settings::setAgentNotifications,
        Settings::Keys::agentNotifications},
    {"Send to agents", &Settings::screenshotsToAgents, &Settings::setScreenshotsToAgents,
        Settings::Keys::screenshotsToAgents},
    {"Open the notch instantly", &Settings::notchScreenshotPreview, &Settings::setNotchScreenshotPreview,
        Settings::Keys::notchScreenshotPreview},
    {"Pull requests and CI", &Settings::githubActions, &Settings::setGithubActions, Settings::Keys::githubActions},
    {"Glow when a PR needs you", &Settings::alertGlow, &Settings::setAlertGlow, Settings::Keys::alertGlow},
};

} // namespace

// Each switch starts off, is turned on through Settings, and is then clicked off, so both
// directions between row and setting are covered. The final comparison also fails for a row that
// is in the window but not in the table.
TEST_F(SettingsWindowTest, EverySwitchReadsAndWritesItsSetting)
{
    PopoverView& v = make();
    for (const SwitchCase& c : kSwitches) {
        SCOPED_TRACE(c.title);
        const QString title = QString::fromLatin1(c.title);
        // Keep every conditional row on screen, then start from off.
        settings->setNotchPanel(true);
        settings->setScreenshotsToAgents(true);
        settings->setGithubActions(true);
        // For the three switches that control other rows, this write undoes one of the lines
        // above. "Notch panel", for example, has just been set to true and is now off, yet its own
        // row must still be visible below.
        Settings& m = *settings;
        (m.*c.write)(false);
        OptionRow* row = v.optionRow(title);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->isVisibleTo(&v));
        EXPECT_FALSE(row->toggle()->isChecked());

        // A change made elsewhere shows at once.
        (m.*c.write)(true);
        EXPECT_TRUE(row->toggle()->isChecked());

        // A flip writes the setting and stores it.
        row->toggle()->click();
        EXPECT_FALSE((m.*c.read)());
        EXPECT_FALSE(row->toggle()->isChecked());
        // Presence is asserted before the value, so that the false read next is known to come from
        // a stored entry and not from a missing one.
        ASSERT_TRUE(defaults.hasStoredValue(c.key.key()));
        EXPECT_FALSE(defaults.boolean(c.key.key()));
        if (title == QStringLiteral("Notch panel") || title == QStringLiteral("Send to agents")
            || title == QStringLiteral("Pull requests and CI"))
            continue; // the row that was clicked may hide itself
        row->toggle()->click();
        EXPECT_TRUE((m.*c.read)());
        EXPECT_TRUE(defaults.boolean(c.key.key()));
    }
    // The whole list, in order, and nothing else.
    QStringList titles;
    // "Launch at login" is appended to the expected titles by hand, which also fixes its place as
    // the last row.
    for (OptionRow* row : v.optionRows())
        titles << row->title();
    QStringList expected;
    for (const SwitchCase& c : kSwitches)
        expected << QString::fromLatin1(c.title);
    expected << QStringLiteral("Launch at login");
    EXPECT_EQ(titles, expected);
}

// The click is sent to the row and not to its toggle, 40 pixels from the left edge and at half the
// height, so the row itself has to pass it on. The setting is asserted to be on first; false
// afterwards is then the work of the click.
TEST_F(SettingsWindowTest, ClickingTheTitleFlipsTheSwitch)
{
    PopoverView& v = make();
    v.show();
    OptionRow* row = v.optionRow(QStringLiteral("Notify when long turns finish"));
    ASSERT_TRUE(settings->agentNotifications());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    EXPECT_FALSE(settings->agentNotifications());
}

// The preview is turned on beforehand, so that finding it off is an effect of the other switch.
// The live setting and the stored value are both read, because a reset in memory alone would leave
// the old value in the file.
TEST_F(SettingsWindowTest, TurningScreenshotsOffAlsoTurnsTheInstantPreviewOff)
{
    PopoverView& v = make();
    settings->setNotchScreenshotPreview(true);
    v.optionRow(QStringLiteral("Send to agents"))->toggle()->click();
    EXPECT_FALSE(settings->notchScreenshotPreview());
    EXPECT_FALSE(defaults.boolean(Settings::Keys::notchScreenshotPreview.key()));
}

// One click writes two things: the setting itself goes off, and a separate key becomes true to
// record that a choice was made. The second key is what tells a chosen value from a default one.
TEST_F(SettingsWindowTest, AiBriefsSwitchRecordsTheChoice)
{
    PopoverView& v = make();
    v.optionRow(QStringLiteral("AI session briefs"))->toggle()->click();
    EXPECT_FALSE(settings->aiBriefs());
    EXPECT_TRUE(defaults.boolean(Settings::Keys::aiBriefsChosen.key()));
}

TEST_F(SettingsWindowTest, ConditionalRowsFollowTheirSettings)
{
    // Everything that goes away with the notch panel, including the whole screenshots section with
    // its heading.
    const QStringList notchRows {QStringLiteral("On every display"), QStringLiteral("Show names"),
        QStringLiteral("Open with"), QStringLiteral("SCREENSHOTS"), QStringLiteral("Send to agents"),
        QStringLiteral("Open the notch instantly"), QStringLiteral("Save to")};
    const QStringList alwaysRows {QStringLiteral("NOTCH"), QStringLiteral("Notch panel"), QStringLiteral("AGENTS"),
        QStringLiteral("AI session briefs"), QStringLiteral("Notify when long turns finish"), QStringLiteral("GITHUB"),
        QStringLiteral("Pull requests and CI"), QStringLiteral("Launch at login")};
    make();
    for (const QString& t : notchRows + alwaysRows)
        EXPECT_TRUE(shows(t)) << t.toStdString();
    // These two depend on the GitHub switch, not on the notch, so they are in neither list.
    EXPECT_TRUE(shows(QStringLiteral("Glow when a PR needs you")));
    EXPECT_TRUE(shows(QStringLiteral("Review profiles")));

    settings->setNotchPanel(false);
    for (const QString& t : notchRows)
        EXPECT_FALSE(shows(t)) << t.toStdString();
    for (const QString& t : alwaysRows)
        EXPECT_TRUE(shows(t)) << t.toStdString();

    // The panel comes back first. With it off, the screenshot rows would be hidden anyway, and the
    // checks below would say nothing about the screenshots switch.
    settings->setNotchPanel(true);
    settings->setScreenshotsToAgents(false);
    EXPECT_TRUE(shows(QStringLiteral("SCREENSHOTS")));
    EXPECT_TRUE(shows(QStringLiteral("Send to agents")));
    EXPECT_FALSE(shows(QStringLiteral("Open the notch instantly")));
    EXPECT_FALSE(shows(QStringLiteral("Save to")));
    EXPECT_TRUE(shows(QStringLiteral("Open with")));

    settings->setGithubActions(false);
    EXPECT_FALSE(shows(QStringLiteral("Glow when a PR needs you")));
    EXPECT_FALSE(shows(QStringLiteral("Review profiles")));
    EXPECT_TRUE(shows(QStringLiteral("Pull requests and CI")));
}

// Nothing returns to the event loop between a settings change and the checks after it, so a row's
// animation is still in place when it is looked for.
TEST_F(SettingsWindowTest, RowsBroughtBackByTheNotchOrGitHubSwitchMoveWithTheSpring)
{
    // Transitions are a global switch. The destructor turns them off again on every way out of the
    // test, including the early return of a failed ASSERT.
    struct Restore
    {
        ~Restore() { ViewTransitions::setEnabled(false); }
    } restore;
    ViewTransitions::setEnabled(true);
    PopoverView& v = make();
    v.show();
    // The spring is recognised by its length: settleTime in seconds, turned into whole
    // milliseconds and compared for equality. Changing the spring of these rows in the window
    // means changing the two arguments here too.
    const int settle = int(Spring::settleTime(0.2, 0.85) * 1000);
    // Rows are looked up by object name, which is their title. A row counts as springing when it
    // has a graphics effect and, somewhere below it, an animation of exactly the expected length.
    const auto springing = [&](const QString& title) -> bool {
        QWidget* row = v.findChild<QWidget*>(title);
        if (!row || !row->graphicsEffect())
            return false;
        for (auto* a : row->findChildren<QVariantAnimation*>()) {
            if (a->duration() == settle)
                return true;
        }
        return false;
    };
    // Both groups are hidden, then just the notch is restored. The GitHub rows are still off at
    // that point, which is why "Glow when a PR needs you" must not be springing until its own
    // switch is turned on.
    settings->setNotchPanel(false);
    settings->setGithubActions(false);
    settings->setNotchPanel(true);
    EXPECT_TRUE(springing(QStringLiteral("On every display")));
    EXPECT_TRUE(springing(QStringLiteral("Open with")));
    EXPECT_TRUE(springing(QStringLiteral("Save to")));
    EXPECT_FALSE(springing(QStringLiteral("Glow when a PR needs you")));
    settings->setGithubActions(true);
    EXPECT_TRUE(springing(QStringLiteral("Glow when a PR needs you")));
    EXPECT_TRUE(springing(QStringLiteral("Review profiles")));

    // The screenshots switch has no spring of its own: its rows appear at once.
    PopoverView& fresh = make();
    // A new view carries no effects or animations left over from the switches above; `v` is gone
    // from here on.
    fresh.show();
    settings->setScreenshotsToAgents(false);
    settings->setScreenshotsToAgents(true);
    QWidget* instant = fresh.findChild<QWidget*>(QStringLiteral("Open the notch instantly"));
    ASSERT_NE(instant, nullptr);
    EXPECT_TRUE(instant->isVisibleTo(&fresh));
    EXPECT_EQ(instant->graphicsEffect(), nullptr);
}

// Heights are read directly after the setter, with no events processed in between, so the window
// has to resize as part of the change. Getting exactly the first height back shows that hiding and
// restoring rows leaves no gap behind.
TEST_F(SettingsWindowTest, WindowHeightFollowsItsRows)
{
    PopoverView& v = make();
    v.show();
    const int full = v.height();
    EXPECT_EQ(v.width(), PopoverView::fixedWidth);
    settings->setNotchPanel(false);
    EXPECT_LT(v.height(), full);
    settings->setNotchPanel(true);
    EXPECT_EQ(v.height(), full);
}

TEST_F(SettingsWindowTest, OnlyLaunchAtLoginHasNoHelp)
{
    PopoverView& v = make();
    for (OptionRow* row : v.optionRows()) {
        if (row->title() == QStringLiteral("Launch at login"))
            EXPECT_TRUE(row->toolTip().isEmpty());
        else
            EXPECT_FALSE(row->toolTip().isEmpty()) << row->title().toStdString();
    }
    // This row is not among optionRows(), so the loop above does not reach it.
    EXPECT_EQ(v.reviewProfilesRow()->toolTip(),
        QStringLiteral("What Claude's PR reviews focus on and which skills they follow, for every repo or just some."));
}

// The login item is the one source of truth for this switch. The test goes through a change that
// works, one that is refused, and one made behind the window's back.
TEST_F(SettingsWindowTest, LaunchAtLoginFollowsTheLoginItem)
{
    PopoverView& v = make();
    OptionRow* row = v.optionRow(QStringLiteral("Launch at login"));
    row->toggle()->click();
    EXPECT_TRUE(loginItem.enabled);
    EXPECT_TRUE(row->toggle()->isChecked());
    // The system keeps this state. A copy in the defaults could disagree with it.
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("launchAtLogin")));

    // Refused: the switch snaps back to what the system reports.
    loginItem.failure = QStringLiteral("denied");
    // The switch is on, so this click asks for off. With a failure set, the fake stays enabled and
    // the toggle has to return to on.
    row->toggle()->click();
    EXPECT_TRUE(loginItem.enabled);
    EXPECT_TRUE(row->toggle()->isChecked());
    loginItem.failure.reset();

    // Changed outside the application: shown the next time the window opens.
    loginItem.enabled = false;
    // Still on: a window that is not shown does not follow the login item. show() is what makes it
    // read the state again.
    EXPECT_TRUE(row->toggle()->isChecked());
    v.show();
    EXPECT_FALSE(row->toggle()->isChecked());
    // The second round shows that the state is read at each opening and not just at the first.
    v.hide();
    loginItem.enabled = true;
    v.show();
    EXPECT_TRUE(row->toggle()->isChecked());
}

// Without a note from the login item there is no notice. The note is set while the window is open,
// so the window is hidden and shown again to pick it up.
TEST_F(SettingsWindowTest, LaunchAtLoginSaysWhatStartsWhenThisRunIsNotTheInstalledOne)
{
    PopoverView& v = make();
    v.show();
    EXPECT_FALSE(v.loginNotice()->isVisible());
    loginItem.note = QStringLiteral("This Quorbel runs from its build folder: at login the installed one starts "
                                    "(/usr/local/bin/quorbel).");
    v.hide();
    v.show();
    EXPECT_TRUE(shows(loginItem.note));
    TestSupport::saveSnapshot(&v, QStringLiteral("settings-login-notice"));
}

TEST_F(SettingsWindowTest, HeaderShowsTheChannelAndVersion)
{
    // The raw version and channel of a bundle, with the badge and version line they should lead
    // to. A missing version gives "dev" even with a channel, and the beta badge stays. "stable"
    // appears in the line but gets no badge, and the text "__CHANNEL__" counts as no channel.
    struct Case
    {
        std::optional<QString> version;
        std::optional<QString> channel;
        const char* badge; // null: none
        const char* line;
    };
    const Case cases[] = {
        {QStringLiteral("1.2.3"), QStringLiteral("beta"), "BETA", "v1.2.3 beta"},
        {QStringLiteral("1.2.3"), QStringLiteral(""), nullptr, "v1.2.3"},
        {QStringLiteral("1.2.3"), QStringLiteral("__CHANNEL__"), nullptr, "v1.2.3"},
        {std::nullopt, QStringLiteral("beta"), "BETA", "dev"},
        // A stable build is no pre-release: no badge.
        {QStringLiteral("1.2.3"), QStringLiteral("stable"), nullptr, "v1.2.3 stable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Both helpers get the raw values, so each case runs the whole way from bundle text to
        // widget. For "1.2.3" and "beta" they must produce a BETA badge and the line "v1.2.3
        // beta".
        PopoverView& v = make({BundleInfo::channelFrom(c.channel), BundleInfo::shortVersionFrom(c.version, c.channel)});
        EXPECT_EQ(v.versionLine()->text(), QString::fromLatin1(c.line));
        if (!c.badge) {
            EXPECT_EQ(v.channelBadge(), nullptr);
            continue;
        }
        ASSERT_NE(v.channelBadge(), nullptr);
        EXPECT_TRUE(TestSupport::visibleTexts(v.channelBadge()).contains(QString::fromLatin1(c.badge)));
        EXPECT_EQ(v.channelBadge()->toolTip(), QStringLiteral("Quorbel is in beta: expect rough edges."));
    }
    PopoverView& v = make();
    EXPECT_TRUE(shows(QStringLiteral("Quorbel")));
    EXPECT_TRUE(shows(QStringLiteral("A notch for developers.")));
    ASSERT_TRUE(v.logo());
    EXPECT_EQ(v.logo()->size(), QSize(18, 18));
}

// The arguments are the available version, whether the updater is enabled and whether it can check
// now. An available version wins over the other two: the button is shown and usable even when both
// are false. Without one, the updater being enabled decides whether the button is shown, and being
// able to check decides whether it can be pressed.
TEST_F(SettingsWindowTest, UpdateButtonChoice)
{
    using B = PopoverView::UpdateButton;
    EXPECT_EQ(PopoverView::updateButtonFor(QStringLiteral("1.5.0"), true, false),
        (B {true, QStringLiteral("Update to 1.5.0…"), true}));
    EXPECT_EQ(PopoverView::updateButtonFor(QStringLiteral("1.5.0"), false, false),
        (B {true, QStringLiteral("Update to 1.5.0…"), true}));
    EXPECT_EQ(
        PopoverView::updateButtonFor(std::nullopt, true, true), (B {true, QStringLiteral("Check for Updates…"), true}));
    EXPECT_EQ(PopoverView::updateButtonFor(std::nullopt, true, false),
        (B {true, QStringLiteral("Check for Updates…"), false}));
    // A disabled updater with nothing to offer hides the button, although checking is reported as
    // possible.
    EXPECT_EQ(PopoverView::updateButtonFor(std::nullopt, false, true), B {});

    // The live footer follows the updater of this build.
    PopoverView& v = make();
    const Updater* u = &harness.app->updater();
    // Computed from the updater's actual state, so the footer checks hold whether or not this
    // build has updates enabled.
    const B expected = PopoverView::updateButtonFor(u->available(), u->isEnabled(), u->canCheck());
    EXPECT_EQ(v.updateButton()->isVisibleTo(&v), expected.shown);
    EXPECT_EQ(v.updateButton()->isEnabled(), expected.enabled);
    EXPECT_EQ(v.updateButton()->text(), expected.title);

    // Each change of the updater shows at once.
    Updater& updater = harness.app->updater();
    using Signal = void (Updater::*)();
    for (Signal change : {Signal(&Updater::availableChanged), Signal(&Updater::canCheckChanged)}) {
        // The updater's state does not change here, so the title would be right without any
        // refresh. Overwriting it first makes a missing reaction to the signal visible.
        v.updateButton()->setText(QStringLiteral("stale"));
        // Q_EMIT expands to nothing; what remains is a call of the signal through its member
        // pointer.
        Q_EMIT(updater.*change)();
        EXPECT_EQ(v.updateButton()->text(), expected.title);
    }
}

TEST_F(SettingsWindowTest, ButtonsReachTheirServices)
{
    PopoverView& v = make();
    // Buttons are found by object name, which equals their label. A failed ASSERT leaves just this
    // lambda, so the remaining buttons are still pressed and the comparison of `calls` then fails
    // as well.
    const auto press = [&](const QString& name) {
        auto* b = v.findChild<PlainButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
    };
    press(QStringLiteral("Edit…"));
    press(QStringLiteral("Tell us…"));
    press(QStringLiteral("Setup…"));
    press(QStringLiteral("Send Feedback…"));
    press(QStringLiteral("Quit"));
    // "Tell us…" and "Send Feedback…" share one service and differ in the kind they pass: need for
    // the first, bug for the second.
    EXPECT_EQ(calls,
        (QStringList {QStringLiteral("review profiles"), QStringLiteral("feedback need"), QStringLiteral("setup"),
            QStringLiteral("feedback bug"), QStringLiteral("quit")}));
    EXPECT_EQ(v.findChild<PlainButton*>(QStringLiteral("Send Feedback…"))->toolTip(),
        QStringLiteral("Report a bug or suggest something. It goes privately to the Quorbel developer."));
}

TEST_F(SettingsWindowTest, WindowsNotInThisBuildHaveNoButtons)
{
    // The window's services alone: the first-run, feedback and reviewer-profile
    // windows are the assembly's to hand in, so nothing offers them.
    view = std::make_unique<PopoverView>(harness.app->settingsParts());
    for (const char* name : {"Setup…", "Send Feedback…", "Tell us…", "Edit…"})
        EXPECT_EQ(view->findChild<PlainButton*>(QString::fromUtf8(name)), nullptr) << name;
    EXPECT_EQ(view->reviewProfilesRow(), nullptr);
    EXPECT_FALSE(shows(QStringLiteral("Review profiles")));
    EXPECT_FALSE(shows(QStringLiteral("What should the notch do next?")));
    // What is there works.
    EXPECT_TRUE(shows(QStringLiteral("Glow when a PR needs you")));
    EXPECT_NE(view->findChild<PlainButton*>(QStringLiteral("Quit")), nullptr);
    // The GitHub switch also has to work when there is no review profiles row to hide along with
    // the glow row.
    settings->setGithubActions(false);
    EXPECT_FALSE(shows(QStringLiteral("Glow when a PR needs you")));
    snapshot(view.get(), QStringLiteral("settings-this-build"));
}

// Collects the visible texts, the tooltips of all child widgets, hidden ones included, and the
// entries of the folder menu. A folder other than the default is set first, so the texts that name
// a chosen folder are covered too.
TEST_F(SettingsWindowTest, SpeaksTheWordsOfThisDesktop)
{
    PopoverView& v = make();
    screenshots()->setFolder(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Pictures/Shots")));
    QStringList texts = TestSupport::visibleTexts(&v);
    for (QWidget* w : v.findChildren<QWidget*>())
        texts << w->toolTip();
    for (QAction* a : v.screenshotFolderRow()->menu()->actions())
        texts << a->text();
    for (const QString& text : std::as_const(texts)) {
        // The search is for a case-sensitive part of the text. "Mac" therefore does not cover
        // "macOS", which is listed on its own, and a word such as "Machine" would fail as well.
        for (const char* word : {"macOS", "Finder", "⌘", "Mac", "menu bar"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(word))) << text.toStdString();
    }
}

TEST_F(SettingsWindowTest, ControlQQuits)
{
    PopoverView& v = make();
    EXPECT_EQ(v.quitShortcut()->key(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    v.show();
    v.activateWindow();
    // A shortcut fires in the active window, so the key must wait until activation has happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    QTest::keyClick(&v, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(calls, QStringList {QStringLiteral("quit")});
}

TEST_F(SettingsWindowTest, TheKeyboardReachesEveryButtonAndSwitchAndEscapeCloses)
{
    PopoverView& v = make();
    v.show();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // Every usable control, reached with Tab in turn.
    QSet<QWidget*> controls;
    for (QWidget* w : v.findChildren<QWidget*>()) {
        // Only what Tab can stop at is collected; a hidden or disabled control would never be
        // reached and would fail the test for no reason.
        const bool control = qobject_cast<PlainButton*>(w) || qobject_cast<QAbstractButton*>(w);
        if (control && w->isVisibleTo(&v) && w->isEnabled())
            controls.insert(w);
    }
    // Keeps the test from passing on an empty or nearly empty set.
    ASSERT_GE(controls.size(), 10);
    QSet<QWidget*> reached;
    // Stops as soon as every control has had focus, and otherwise after three presses per control,
    // so 10 controls allow 30. The spare presses cover focus stops that are not in the set. Each
    // key goes to the widget that has focus, as it would from a keyboard, or to the window when
    // none has.
    for (int i = 0; i < 3 * controls.size() && reached != controls; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &v, Qt::Key_Tab);
        if (QWidget* focused = QApplication::focusWidget(); controls.contains(focused))
            reached.insert(focused);
    }
    // Names each missed control as object name and class, so that a failure points at the widget.
    QStringList missed;
    for (QWidget* w : controls)
        if (!reached.contains(w))
            missed << w->objectName() + QLatin1Char('/') + QString::fromUtf8(w->metaObject()->className());
    EXPECT_TRUE(missed.isEmpty()) << missed.join(u' ').toStdString();

    // Space presses a focused button, Return too; a focused switch flips with either.
    auto* setup = v.findChild<PlainButton*>(QStringLiteral("Setup…"));
    ASSERT_NE(setup, nullptr);
    setup->setFocus(Qt::TabFocusReason);
    QTest::keyClick(setup, Qt::Key_Space);
    QTest::keyClick(setup, Qt::Key_Return);
    EXPECT_EQ(calls, (QStringList {QStringLiteral("setup"), QStringLiteral("setup")}));
    // The starting value is remembered instead of assumed: Return must invert it and Space must
    // bring it back.
    ToggleSwitch* names = v.optionRow(QStringLiteral("Show names"))->toggle();
    const bool before = settings->notchNames();
    names->setFocus(Qt::TabFocusReason);
    QTest::keyClick(names, Qt::Key_Return);
    EXPECT_EQ(settings->notchNames(), !before);
    QTest::keyClick(names, Qt::Key_Space);
    EXPECT_EQ(settings->notchNames(), before);

    // Sent to the focused switch, not to the window, to show that Escape closes the window from
    // inside a control.
    QTest::keyClick(names, Qt::Key_Escape);
    EXPECT_FALSE(v.isVisible());
}

// The window comes from present(), the route that places it; make() would skip that. `slot` is a
// QPointer and does not own the window, so the test deletes it, before the fixture takes the
// application down.
TEST_F(SettingsWindowTest, OpensCentredBelowThePanelsAndTheNotchWithoutAMaximizeButton)
{
    QPointer<PopoverView> slot;
    PopoverView* v = PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
    const QRect screen = v->screen()->availableGeometry();
    // Two pixels of slack, since the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE(qAbs(v->frameGeometry().center().x() - screen.center().x()), 2);
    // On a screen lower than its rows (the offscreen one is 800 × 600), its
    // frame starts below the closed notch, which hangs from the screen's top,
    // and ends on the screen.
    EXPECT_GE(v->frameGeometry().top(), screen.top() + int(NotchGeometry::kAssumedNotchHeight))
        << v->geometry().x() << "," << v->geometry().y() << " " << v->width() << "x" << v->height() << " in "
        << screen.width() << "x" << screen.height();
    EXPECT_LE(v->frameGeometry().bottom(), screen.bottom());
    // The bounds above say where the frame may be; this ties it to the exact value frameTop()
    // works out from the available area and the full screen.
    EXPECT_EQ(v->frameGeometry().top(), PopoverView::frameTop(screen, v->screen()->geometry()));
    const Qt::WindowFlags flags = v->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "the buttons are the window's choice";
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    // Moved by the user, it opens again where it was left.
    v->move(screen.topLeft() + QPoint(40, 40));
    // The position is read back instead of taken from the move, as the platform may adjust it.
    // What counts is that the second present() does not centre the window again.
    const QPoint left = v->pos();
    v->hide();
    PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices());
    EXPECT_EQ(v->pos(), left);
    delete v;
}

// The scroll bar of a screen lower than the rows, in the window's dark look.
TEST_F(SettingsWindowTest, TheScrollBarOfAShortScreenIsDark)
{
    QPointer<PopoverView> slot;
    PopoverView* v = PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
    auto* scroll = v->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // As high as a small screen leaves it (the test's screen is high enough for every row).
    v->setFixedHeight(360);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->isVisible(); })) << "the rows are taller than the screen";
    drainEvents();
    const QImage shown = v->grab().toImage();
    // The bar's rectangle in window coordinates, used to cut the bar out of the picture. The texts
    // of the rows would otherwise count as light pixels.
    const QRect at(bar->mapTo(v, QPoint()), bar->size());
    // Less than 2 percent of the bar may be light.
    EXPECT_LT(TestSupport::lightShare(shown.copy(at), 120), 0.02);
    snapshot(v, QStringLiteral("settings-short-screen"));
    delete v;
}

// "Choose…" for a screenshot folder not made yet: Qt's own dialog in the dark
// look, opened at the nearest folder that exists.
TEST_F(SettingsWindowTest, ChooseOpensADarkDialogAtTheNearestExistingFolder)
{
    // The directory exists directly below home, but neither "Shots" nor "2026" inside it does. The
    // nearest existing folder is therefore two levels up from the one that is set: the base
    // itself.
    QTemporaryDir base(QDir::homePath() + QStringLiteral("/choose-XXXXXX"));
    const QString missing = base.path() + QStringLiteral("/Shots/2026");
    screenshots()->setFolder(QUrl::fromLocalFile(missing));
    ASSERT_EQ(screenshots()->watchedFolder(), QUrl::fromLocalFile(missing));
    PopoverView v(harness.app->settingsParts(), harness.app->settingsServices(), {});
    v.show();
    // These three start at values that fail the checks below, so the test cannot pass if the
    // dialog never opens.
    QString opened;
    double light = 1;
    bool native = true;
    // Registered before the menu entry is triggered, because a modal dialog holds up the caller
    // until it closes. The dialog has to be inspected from inside this callback, which copies what
    // is needed into the locals.
    TestSupport::whenModalDialogOpens([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(files);
        opened = files->directory().absolutePath();
        native = !files->testOption(QFileDialog::DontUseNativeDialog);
        light = TestSupport::lightShare(files->grab().toImage());
        TestSupport::saveSnapshot(files, QStringLiteral("app-settings-choose-folder"));
    });
    v.screenshotFolderRow()->menuItems().at(0)->trigger(); // "Choose…"
    EXPECT_EQ(opened, base.path());
    EXPECT_FALSE(native);
    EXPECT_LT(light, 0.05);
    EXPECT_EQ(screenshots()->watchedFolder(), QUrl::fromLocalFile(missing)); // cancelled
}

// Lightness runs from 0 to 255. Below 80 counts as dark and above 170 as light, so a medium grey
// is neither and fails both checks.
TEST_F(SettingsWindowTest, MenusAndTooltipsOfTheApplicationAreDark)
{
    // Qt makes them as windows of their own, in its light defaults unless told.
    const auto dark = [](const QColor& c) { return c.lightness() < 80; };
    const auto light = [](const QColor& c) { return c.lightness() > 170; };
    QMenu menu;
    menu.addAction(QStringLiteral("Settings…"));
    menu.ensurePolished(); // the class's palette is taken then
    EXPECT_TRUE(dark(menu.palette().color(QPalette::Window)));
    EXPECT_TRUE(light(menu.palette().color(QPalette::WindowText)));
    // Compared with the active colour and not with a fixed value: a disabled entry has to be
    // dimmer, by whatever amount the theme chooses.
    EXPECT_LT(menu.palette().color(QPalette::Disabled, QPalette::WindowText).lightness(),
        menu.palette().color(QPalette::Active, QPalette::WindowText).lightness())
        << "a disabled entry looks disabled";
    EXPECT_TRUE(dark(QToolTip::palette().color(QPalette::ToolTipBase)));
    EXPECT_TRUE(light(QToolTip::palette().color(QPalette::ToolTipText)));
    // What a menu draws is that palette.
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage drawn = menu.grab().toImage();
    // Three pixels in from the right edge at half height: inside the border and away from the
    // entry's text, so that the background is what gets read.
    EXPECT_TRUE(dark(drawn.pixelColor(drawn.width() - 3, drawn.height() / 2)));
}

// No folder has been chosen, yet one is watched: Pictures/Screenshots in the home directory. The
// menu title is the last part of that path.
TEST_F(SettingsWindowTest, ScreenshotFolderRowShowsTheDefaultFolder)
{
    PopoverView& v = make();
    ScreenshotFolderRow* row = v.screenshotFolderRow();
    const QString standard = QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
    ASSERT_TRUE(screenshots()->watchedFolder());
    EXPECT_EQ(screenshots()->watchedFolder()->toLocalFile(), standard);
    EXPECT_EQ(row->menuTitle(), QStringLiteral("Screenshots"));
    EXPECT_FALSE(row->toolTip().isEmpty());
}

// Follows one folder through the row's menu: a cancelled choice, a real one, showing it in the
// file manager, and going back to the default. Entries are picked by index, so their order
// matters: 0 chooses, 1 restores the default, 2 reveals.
TEST_F(SettingsWindowTest, ScreenshotFolderRowWithAFolder)
{
    PopoverView& v = make();
    ScreenshotFolderRow* row = v.screenshotFolderRow();
    const QString shots = QDir::homePath() + QStringLiteral("/Pictures/Shots");
    QDir().mkpath(shots);

    const QString standard = QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
    // Cancelled: nothing changes.
    row->menuItems().at(0)->trigger();
    EXPECT_EQ(screenshots()->watchedFolder(), QUrl::fromLocalFile(standard));

    chosen = QUrl::fromLocalFile(shots);
    row->menuItems().at(0)->trigger();
    ASSERT_TRUE(screenshots()->watchedFolder());
    EXPECT_EQ(screenshots()->watchedFolder()->toLocalFile(), shots);
    // Both calls start from the default folder, because the first was cancelled and left nothing
    // to start from instead.
    EXPECT_EQ(
        calls, (QStringList {QStringLiteral("choose from ") + standard, QStringLiteral("choose from ") + standard}));
    EXPECT_EQ(row->menuTitle(), QStringLiteral("Shots"));
    EXPECT_EQ(
        row->toolTip(), QStringLiteral("Screenshots save to ~/Pictures/Shots, with the desktop's screenshot key too"));

    QStringList items;
    for (QAction* a : row->menuItems())
        items << a->text();
    // An ASSERT, since the steps below pick entries by position and would trigger the wrong one if
    // the list changed.
    ASSERT_EQ(items,
        (QStringList {
            QStringLiteral("Choose…"), QStringLiteral("Default folder"), QStringLiteral("Show in file manager")}));
    row->menuItems().at(2)->trigger();
    EXPECT_EQ(harness.workspace.actions(), QStringList {QStringLiteral("reveal ") + shots});

    // The chooser starts at the current folder.
    calls.clear();
    chosen.reset();
    // With `chosen` empty again this call is cancelled, so "Shots" is still the folder when the
    // default is restored below.
    row->choose();
    EXPECT_EQ(calls, QStringList {QStringLiteral("choose from ") + shots});

    // The default clears the choice rather than storing the default's path.
    row->menuItems().at(1)->trigger();
    EXPECT_EQ(screenshots()->watchedFolder(), QUrl::fromLocalFile(standard));
    EXPECT_FALSE(defaults.hasStoredValue(Settings::Keys::screenshotsFolder.key()));
    EXPECT_EQ(row->menuTitle(), QStringLiteral("Screenshots"));
}

// A plain TEST without the fixture: abbreviatedPath() is static and needs no application.
TEST(SettingsWindowPaths, HomeIsAbbreviated)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(ScreenshotFolderRow::abbreviatedPath(home + QStringLiteral("/Pictures/Shots")),
        QStringLiteral("~/Pictures/Shots"));
    EXPECT_EQ(ScreenshotFolderRow::abbreviatedPath(home), QStringLiteral("~"));
    // Home must match as a whole path component. With "/home/me" as home, "/home/mex/Shots" begins
    // with the same letters but lies in another directory, so it stays as it is.
    EXPECT_EQ(ScreenshotFolderRow::abbreviatedPath(home + QStringLiteral("x/Shots")), home + QStringLiteral("x/Shots"));
    EXPECT_EQ(ScreenshotFolderRow::abbreviatedPath(QStringLiteral("/srv/shots")), QStringLiteral("/srv/shots"));
}

// present() creates the window on the first call and keeps it in `slot`; later calls return that
// same window, shown and brought to the front. It is tried with the window hidden and with another
// window on top of it.
TEST_F(SettingsWindowTest, OpeningAgainRaisesTheOneWindow)
{
    QPointer<PopoverView> slot;
    PopoverView* first = PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    // Hiding does not destroy the window, so the next call finds it in the slot and shows it
    // again.
    first->hide();
    PopoverView* second = PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices());
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->isVisible());
    // A second window shown over it, then the settings opened again: it comes back to the front.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(PopoverView::present(slot, harness.app->settingsParts(), harness.app->settingsServices()), first);
    EXPECT_TRUE(QTest::qWaitForWindowActive(first));
    // Counts across the whole process, so a settings window left behind by an earlier test would
    // be counted too.
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<PopoverView*>(w) ? 1 : 0;
    EXPECT_EQ(windows, 1);
    // The slot does not own the window, so it is deleted here, while the application it was built
    // from still exists.
    delete first;
}

// Saves pictures of the full window and of the one with the notch and GitHub rows hidden. They are
// not compared with anything here.
TEST_F(SettingsWindowTest, Snapshots)
{
    PopoverView& v = make();
    snapshot(&v, QStringLiteral("settings"));
    settings->setNotchPanel(false);
    settings->setGithubActions(false);
    snapshot(&v, QStringLiteral("settings-notch-off"));
    EXPECT_GT(v.height(), 0);
}

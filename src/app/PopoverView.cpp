/*
 * Builds the settings window as one scrolling column of rows and keeps it in step with the models.
 * The constructor builds header, sections and footer, connects the models' change signals to three
 * refresh methods and runs each of them once. Option rows write to the settings or the application
 * model, and the resulting signals bring the rows, and the choice of which rows are shown, up to
 * date. Each refresh ends in fitHeight, because text or rows that change also change the height
 * the window needs.
 */
#include "app/PopoverView.h"

#include "app/AppModel.h"
#include "app/LogoMark.h"
#include "app/ShortcutRecorder.h"
#include "app/Updater.h"
#include "desk/Screenshots.h"
#include "notch/NotchGeometry.h"
#include "platform/BundleInfo.h"
#include "settings/Settings.h"
#include "ui/Animations.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>

namespace {

constexpr double kSpringResponse = 0.2;
constexpr double kSpringDamping = 0.85;
// A note under a row starts where the row's title does: after its symbol and spacing.
constexpr int kNoticeIndent = 20 + 8;

// The line sits in a box of its own, so that padding can be put around it while it stays one pixel
// high.
QWidget* divider(QWidget* parent, int padding = 0)
{
    auto* box = new QWidget(parent);
    auto* l = Stack::v(box, 0);
    Stack::pad(l, 0, padding, 0, padding);
    auto* line = new Fill(Fill::Shape::rectangle, SystemColor::white(0.12), box);
    line->setFixedHeight(1);
    l->addWidget(line);
    return box;
}

QWidget* symbolBox(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedWidth(20);
    auto* l = Stack::h(box, 0);
    l->addWidget(new SymbolView(name, 13, SystemColor::secondary(), Symbol::Weight::regular, box), 0, Qt::AlignCenter);
    return box;
}

// Asks isHidden rather than isVisible: the latter is false for every row while the window itself
// is not on screen, which would make rows already shown look new. Only a row that goes from hidden
// to shown is animated; hiding takes effect at once.
void setShown(const QList<QWidget*>& widgets, bool shown, bool animate)
{
    for (QWidget* w : widgets) {
        const bool was = !w->isHidden();
        w->setVisible(shown);
        if (shown && !was && animate)
            Transition::enter(w, Transition::Edge::top, kSpringResponse, kSpringDamping);
    }
}

} // namespace

PopoverView::Services PopoverView::Services::standard()
{
    Services s;
    // The windows are the assembly's (AppAssembly::settingsServices); a button
    // whose window is not there stays out rather than doing nothing.
    s.chooseFolder = &ScreenshotFolderRow::runFolderDialog;
    s.quit = [] { QCoreApplication::quit(); };
    return s;
}

PopoverView::Build PopoverView::Build::standard()
{
    return {BundleInfo::channel(), BundleInfo::shortVersion()};
}

// True implies that a channel is present; buildHeader relies on this when it dereferences the
// optional.
bool PopoverView::showsChannelBadge(const std::optional<QString>& channel)
{
    // The badge warns of a pre-release; a stable build has nothing to warn of.
    return channel && *channel != QLatin1String("stable");
}

// A found update comes first, whatever the two flags say: with "1.4" available and both flags
// false, the button reads "Update to 1.4…" and can be pressed. Otherwise an enabled updater offers
// a check, greyed while canCheck is false. With neither, a default-made button is returned.
PopoverView::UpdateButton PopoverView::updateButtonFor(
    const std::optional<QString>& available, bool isEnabled, bool canCheck)
{
    if (available)
        return {true, QStringLiteral("Update to ") + *available + QStringLiteral("…"), true};
    if (isEnabled)
        return {true, QStringLiteral("Check for Updates…"), canCheck};
    return {};
}

PopoverView::PopoverView(Parts parts, QWidget* parent)
    : PopoverView(parts, Services::standard(), Build::standard(), parent)
{
}

// CustomizeWindowHint switches off the default title bar controls, so the wanted ones are named
// one by one.
PopoverView::PopoverView(Parts parts, Services services, Build build, QWidget* parent)
    // No maximize button: the window is as wide as its rows and as tall as they need.
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_parts(parts)
    , m_services(std::move(services))
    , m_build(std::move(build))
{
    setWindowTitle(QStringLiteral("Quorbel"));
    // The scroll bar of a short screen, the folder menu and the rest in the dark look.
    applyWindowLook(this);
    // fitHeight measures wrapped text against this same width; the two must stay equal.
    setFixedWidth(fixedWidth);

    // The rows scroll where the screen is lower than all of them together.
    m_scroll = Stack::scrollArea(this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    applyScrollBarLook(m_scroll);
    Stack::v(this, 0)->addWidget(m_scroll);
    auto* body = new QWidget(m_scroll);
    m_scroll->setWidget(body);
    auto* column = Stack::v(body, 14);
    Stack::pad(column, 16, 16, 16, 16);
    column->addWidget(buildHeader());
    column->addWidget(divider(this));
    column->addWidget(buildSections());
    column->addWidget(divider(this));
    // The prompt only invites feedback: without a feedback form it stays out.
    if (m_services.showFeedback) {
        column->addWidget(buildNextUp());
        column->addWidget(divider(this));
    }
    column->addWidget(buildFooter());
    // Takes up surplus height, so the rows stay together at the top when the window is taller than
    // they need.
    column->addStretch();

    // A QShortcut works by default only while its window is active, so Ctrl+Q and Escape here do
    // not act on the application's other windows.
    m_quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(m_quitShortcut, &QShortcut::activated, this, [this] { m_services.quit(); });
    // A key being recorded takes Escape first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    Settings* settings = &m_parts.settings;
    // Seeded with the current values so that the first refreshShownRows sees no flip and lays the
    // rows out without animation.
    m_lastNotchPanel = settings->notchPanel();
    m_lastGithubActions = settings->githubActions();
    for (auto changed :
        {&Settings::notchPanelChanged, &Settings::screenshotsToAgentsChanged, &Settings::githubActionsChanged})
        connect(settings, changed, this, &PopoverView::refreshShownRows);
    connect(&m_parts.model, &AppModel::launchAtLoginChanged, this, &PopoverView::refreshLogin);
    connect(&m_parts.updater, &Updater::availableChanged, this, &PopoverView::refreshUpdate);
    connect(&m_parts.updater, &Updater::canCheckChanged, this, &PopoverView::refreshUpdate);
    // These need the widgets made by buildSections and buildFooter, so they come after both.
    refreshLogin();
    refreshUpdate();
    refreshShownRows();
}

namespace {

// Between the window's frame and the panels or the screen's edge.
constexpr int kScreenMargin = 8;

} // namespace

// Keeps one window per slot. The QPointer turns null when the window is deleted, and the next call
// then builds a new one. While a window exists, the parts and services passed in are ignored and
// the window is just brought forward.
PopoverView* PopoverView::present(QPointer<PopoverView>& slot, Parts parts, Services services)
{
    if (!slot) {
        slot = new PopoverView(parts, std::move(services), Build::standard());
        // First shown on the screen the user is looking at, centred across
        // it, its title bar below the panels and the notch; later where they
        // left it. A move places the frame, title bar included.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            // The screen is set before fitHeight, which limits the height by the screen the window
            // is on. For the move, a window 400 wide on an area 1920 wide starting at 0 lands at x
            // = (1920 - 400) / 2 = 760.
            slot->setScreen(screen);
            slot->fitHeight();
            const QRect available = screen->availableGeometry();
            slot->move(
                available.left() + (available.width() - slot->width()) / 2, frameTop(available, screen->geometry()));
        }
    }
    // show does nothing for a window that is already visible, perhaps behind others; raise and
    // activateWindow cover that case.
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}

QWidget* PopoverView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* l = Stack::v(header, 2);

    // Made without a parent widget; addLayout below hands it to the header's layout.
    auto* top = Stack::h(nullptr, 6);
    m_logo = new LogoMark(18, header);
    top->addWidget(m_logo, 0, Qt::AlignVCenter);
    top->addWidget(Text::label(QStringLiteral("Quorbel"), 13, Fonts::Weight::bold, SystemColor::primary(), header), 0,
        Qt::AlignVCenter);
    if (showsChannelBadge(m_build.channel)) {
        // The capsule is the orange of its text at 13% opacity.
        auto* badge = new Fill(
            Fill::Shape::capsule,
            [] {
                QColor c = Palette::orange();
                c.setAlphaF(0.13f);
                return c;
            }(),
            header);
        badge->setObjectName(QStringLiteral("channel badge"));
        auto* bl = Stack::h(badge, 0);
        Stack::pad(bl, 5, 1, 5, 1);
        bl->addWidget(Text::label(m_build.channel->toUpper(), 9, Fonts::Weight::bold, Palette::orange(), badge));
        // Keeps the capsule at the size of its text; otherwise the row could stretch it.
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        badge->setToolTip(
            QStringLiteral("Quorbel is in ") + *m_build.channel + QStringLiteral(": expect rough edges."));
        m_badge = badge;
        top->addWidget(badge, 0, Qt::AlignVCenter);
    }
    top->addStretch();
    l->addLayout(top);
    l->addWidget(Text::label(
        QStringLiteral("A notch for developers."), 10, Fonts::Weight::regular, SystemColor::secondary(), header));
    return header;
}

// The three member pointers must belong to the same setting: a write that raises the changed
// signal then makes the row read the value back. The row is added at the end of the layout, so the
// order of calls is the order on screen, and it joins m_rows, where optionRow looks it up.
OptionRow* PopoverView::addOption(QLayout* layout, const QString& title, const QString& symbol,
    const std::optional<QString>& help, bool (Settings::*read)() const, void (Settings::*write)(bool),
    void (Settings::*changed)())
{
    Settings* settings = &m_parts.settings;
    auto* row = new OptionRow(
        title, symbol, help, [settings, read] { return (settings->*read)(); },
        [settings, write](bool on) { (settings->*write)(on); }, this);
    // A change made elsewhere (the first-run window, the briefs offer) shows at once.
    connect(settings, changed, row, &OptionRow::refresh);
    layout->addWidget(row);
    m_rows << row;
    return row;
}

// Adds the rows from top to bottom and sorts those that depend on a switch into m_notchOnly,
// m_screenshotsOnly and m_githubOnly, which refreshShownRows shows or hides as groups. A row put
// into none of these lists stays visible whatever the switches say.
QWidget* PopoverView::buildSections()
{
    auto* box = new QWidget(this);
    auto* l = Stack::v(box, 7);
    // Returns the heading so that it can join a group and disappear together with its rows.
    const auto title = [&](const QString& text) {
        Text* t = makeSectionTitle(text, box);
        l->addWidget(t);
        return t;
    };

    title(QStringLiteral("Notch"));
    addOption(l, QStringLiteral("Notch panel"), QStringLiteral("rectangle.topthird.inset.filled"),
        QStringLiteral("Hover the notch for your agents, PRs, Now Playing, or drag files onto it."),
        &Settings::notchPanel, &Settings::setNotchPanel, &Settings::notchPanelChanged);
    m_notchOnly << addOption(l, QStringLiteral("On every display"), QStringLiteral("display.2"),
        QStringLiteral("Other screens get one too, at the top centre of each."), &Settings::notchOnEveryDisplay,
        &Settings::setNotchOnEveryDisplay, &Settings::notchOnEveryDisplayChanged);
    m_notchOnly << addOption(l, QStringLiteral("Show names"), QStringLiteral("textformat"),
        QStringLiteral(
            "E.g. which repo's pipeline is running, beside the closed notch. Turn off for a crowded top panel."),
        &Settings::notchNames, &Settings::setNotchNames, &Settings::notchNamesChanged);
    m_recorderSlot = new QWidget;
    m_recorderSlot->setObjectName(QStringLiteral("ShortcutRecorder slot"));
    Stack::h(m_recorderSlot, 0)->addWidget(new ShortcutRecorder(m_parts.shortcut, m_recorderSlot));
    m_shortcutRow = makeLabeledRow(QStringLiteral("Open with"), QStringLiteral("keyboard"), m_recorderSlot, box);
    l->addWidget(m_shortcutRow);
    m_notchOnly << m_shortcutRow;

    title(QStringLiteral("Agents"));
    addOption(l, QStringLiteral("AI session briefs"), QStringLiteral("sparkles"),
        QStringLiteral("What each session is working on: the agent's own recap or progress update when there is "
                       "one, else a line from Claude Haiku on your own account (a few short calls an hour per "
                       "busy session)."),
        &Settings::aiBriefs, &Settings::setAiBriefs, &Settings::aiBriefsChanged);
    addOption(l, QStringLiteral("Notify when long turns finish"), QStringLiteral("bell.badge"),
        QStringLiteral("Only for turns over 2 minutes, and not while the notch is open."),
        &Settings::agentNotifications, &Settings::setAgentNotifications, &Settings::agentNotificationsChanged);

    // Every row below this heading depends on the notch panel, so the heading does too; left out
    // of the list, it would stand alone with the panel off.
    m_notchOnly << title(QStringLiteral("Screenshots"));
    m_notchOnly << addOption(l, QStringLiteral("Send to agents"), QStringLiteral("camera.viewfinder"),
        QStringLiteral("Take a screenshot as usual: the notch offers it to your running sessions. "
                       "Sent ones leave the folder and are deleted after a day."),
        &Settings::screenshotsToAgents, &Settings::setScreenshotsToAgents, &Settings::screenshotsToAgentsChanged);
    OptionRow* instant = addOption(l, QStringLiteral("Open the notch instantly"), QStringLiteral("bolt"),
        QStringLiteral("The notch opens the moment you take one, to send, delete or save it, even when no agent "
                       "is running."),
        &Settings::notchScreenshotPreview, &Settings::setNotchScreenshotPreview,
        &Settings::notchScreenshotPreviewChanged);
    m_folderRow = new ScreenshotFolderRow(&m_parts.screenshots, m_parts.workspace, m_services.chooseFolder, box);
    l->addWidget(m_folderRow);
    // These two go into this list only. refreshShownRows already tests the notch panel for it, and
    // a row in both lists would first be shown by one and then hidden by the other.
    m_screenshotsOnly << instant << m_folderRow;

    title(QStringLiteral("GitHub"));
    addOption(l, QStringLiteral("Pull requests and CI"), QStringLiteral("checkmark.seal"),
        QStringLiteral("Runs in your recent repos, using your gh login. Notifies when yours finish."),
        &Settings::githubActions, &Settings::setGithubActions, &Settings::githubActionsChanged);
    m_githubOnly << addOption(l, QStringLiteral("Glow when a PR needs you"), QStringLiteral("light.max"),
        QStringLiteral("The notch lights up red for a failing pipeline, orange for changes "
                       "requested or conflicts, blue for a review request, until you look."),
        &Settings::alertGlow, &Settings::setAlertGlow, &Settings::alertGlowChanged);
    // Without this service the row is not built at all, so no button can call an empty function.
    if (m_services.showReviewProfiles) {
        auto* edit = new SmallButton(QStringLiteral("Edit…"));
        edit->setAction([this] { m_services.showReviewProfiles(); });
        m_reviewRow = makeLabeledRow(
            QStringLiteral("Review profiles"), QStringLiteral("person.crop.circle.badge.checkmark"), edit, box);
        m_reviewRow->setToolTip(QStringLiteral(
            "What Claude's PR reviews focus on and which skills they follow, for every repo or just some."));
        l->addWidget(m_reviewRow);
        m_githubOnly << m_reviewRow;
    }

    l->addWidget(divider(box, 3));
    AppModel* model = &m_parts.model;
    // Not made by addOption because its value lives in the application model, not in Settings;
    // refreshLogin does the updating that addOption would connect. It still joins m_rows so that
    // optionRow can find it.
    m_loginRow = new OptionRow(
        QStringLiteral("Launch at login"), QStringLiteral("power"), std::nullopt,
        [model] { return model->launchAtLogin(); }, [model](bool on) { model->setLaunchAtLogin(on); }, box);
    l->addWidget(m_loginRow);
    m_rows << m_loginRow;
    // Starts empty; refreshLogin sets the text and hides the label when there is nothing to say,
    // so it takes up no space.
    m_loginNotice = new Text(QString(), box);
    m_loginNotice->setFont(Fonts::system(10));
    m_loginNotice->setColor(SystemColor::tertiary());
    m_loginNotice->setLineLimit(0);
    m_loginNotice->setContentsMargins(kNoticeIndent, 0, 0, 0);
    l->addWidget(m_loginNotice);
    return box;
}

// Call this only when showFeedback is set: the button calls it without a check.
QWidget* PopoverView::buildNextUp()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("next up"));
    auto* l = Stack::h(box, 8);
    l->addWidget(symbolBox(QStringLiteral("sparkles"), box), 0, Qt::AlignTop);
    auto* column = Stack::v(nullptr, 2);
    auto* ask = new Text(QStringLiteral("What should the notch do next?"), box);
    ask->setFont(Fonts::system(13));
    ask->setColor(SystemColor::primary());
    column->addWidget(ask);
    auto* detail = new Text(QStringLiteral("More agents, GitLab, deploys, your own tool… Tell us what you need."), box);
    detail->setFont(Fonts::system(10));
    detail->setColor(SystemColor::secondary());
    detail->setLineLimit(0);
    column->addWidget(detail);
    column->addSpacing(2);
    auto* tell = new LinkButton(QStringLiteral("Tell us…"), box);
    tell->setAction([this] { m_services.showFeedback(FeedbackKind::need); });
    // The alignment keeps the button at its own width instead of stretching it across the column.
    column->addWidget(tell, 0, Qt::AlignLeft);
    // The stretch factor gives the text column the width left beside the symbol.
    l->addLayout(column, 1);
    return box;
}

QWidget* PopoverView::buildFooter()
{
    auto* box = new QWidget(this);
    auto* l = Stack::v(box, 8);

    auto* links = Stack::h(nullptr, 14);
    if (m_services.showSetup) {
        auto* setup = new LinkButton(QStringLiteral("Setup…"), box);
        setup->setAction([this] { m_services.showSetup(); });
        links->addWidget(setup, 0, Qt::AlignVCenter);
    }
    if (m_services.showFeedback) {
        auto* feedback = new LinkButton(QStringLiteral("Send Feedback…"), box);
        feedback->setToolTip(
            QStringLiteral("Report a bug or suggest something. It goes privately to the Quorbel developer."));
        feedback->setAction([this] { m_services.showFeedback(FeedbackKind::bug); });
        links->addWidget(feedback, 0, Qt::AlignVCenter);
    }
    // Always created, unlike the two links before it, and without a title: refreshUpdate sets its
    // text, visibility and state, and expects it to exist.
    m_update = new LinkButton(QString(), box);
    // Both titles of the button lead to the same call. The action tests isEnabled itself, so it
    // does nothing while a check is not possible.
    m_update->setAction([this] {
        if (m_update->isEnabled())
            m_parts.updater.checkNow();
    });
    links->addWidget(m_update, 0, Qt::AlignVCenter);
    links->addStretch();
    l->addLayout(links);

    auto* bottom = Stack::h(nullptr, 6);
    m_version = Text::label(m_build.shortVersion, 10, Fonts::Weight::regular, SystemColor::tertiary(), box);
    m_version->setObjectName(QStringLiteral("version"));
    bottom->addWidget(m_version, 0, Qt::AlignVCenter);
    bottom->addStretch();
    auto* quit = new SmallButton(QStringLiteral("Quit"), box);
    quit->setAction([this] { m_services.quit(); });
    bottom->addWidget(quit, 0, Qt::AlignVCenter);
    l->addLayout(bottom);
    return box;
}

QList<OptionRow*> PopoverView::optionRows() const
{
    return m_rows;
}

// Compares the whole title as shown, so rewording a row breaks callers that look it up by the old
// text. Gives null when nothing matches; the shortcut, folder and review profile rows are not in
// the list and are never found.
OptionRow* PopoverView::optionRow(const QString& title) const
{
    for (OptionRow* row : m_rows) {
        if (row->title() == title)
            return row;
    }
    return nullptr;
}

// The row reads its state from the model again, and the notice below it is shown only when the
// model has one.
void PopoverView::refreshLogin()
{
    m_loginRow->refresh();
    const QString notice = m_parts.model.launchAtLoginNotice();
    m_loginNotice->setText(notice);
    m_loginNotice->setVisible(!notice.isEmpty());
    fitHeight();
}

void PopoverView::refreshShownRows()
{
    const Settings& settings = m_parts.settings;
    const bool notchPanel = settings.notchPanel();
    const bool github = settings.githubActions();
    // Rows that come or go because the notch or GitHub was switched move with
    // the spring; the others appear at once.
    const bool notchFlipped = notchPanel != m_lastNotchPanel;
    const bool githubFlipped = github != m_lastGithubActions;
    // Stored on every call, so a flip animates once. Turning on "Send to agents" alone leaves
    // notchFlipped false and its two rows appear at once; turning the notch panel back on makes it
    // true, and the same rows slide in.
    m_lastNotchPanel = notchPanel;
    m_lastGithubActions = github;
    setShown(m_notchOnly, notchPanel, notchFlipped);
    setShown(m_screenshotsOnly, notchPanel && settings.screenshotsToAgents(), notchFlipped);
    setShown(m_githubOnly, github, githubFlipped);
    fitHeight();
}

void PopoverView::refreshUpdate()
{
    const Updater& updater = m_parts.updater;
    const UpdateButton update = updateButtonFor(updater.available(), updater.isEnabled(), updater.canCheck());
    m_update->setVisible(update.shown);
    m_update->setText(update.title);
    m_update->setEnabled(update.enabled);
    fitHeight();
}

// Sets the height the column wants at the fixed width, limited by the room on the screen; beyond
// that limit the scroll area takes over. Call it after any change to text or to which rows are
// shown.
void PopoverView::fitHeight()
{
    // Rows just shown or hidden only post their layout requests; measure now.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Layouts cache their size hints, and the column's height is made up of those of the
        // nested layouts, so each of them is cleared before the column is measured.
        if (child->layout()) {
            child->layout()->invalidate();
            child->updateGeometry();
        }
    }
    QLayout* l = m_scroll->widget()->layout();
    l->invalidate();
    l->activate();
    // Wrapping text makes the height depend on the width; without any such item the plain size
    // hint is enough.
    const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(fixedWidth) : l->totalSizeHint().height();
    // No taller than the screen it is on below the panels and the notch, less
    // the window manager's title bar (as the style guesses it until the window has one).
    QScreen* on = screen();
    // Until the window manager has added a frame, both heights are equal and the style's guess is
    // used. With a frame 630 high around a window of 600, the difference of 30 is taken.
    const int frame = frameGeometry().height() > height() ? frameGeometry().height() - height()
                                                          : style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Without a screen there is nothing to limit the height by, so the full height is used.
    if (!on) {
        setFixedHeight(h);
        return;
    }
    const QRect available = on->availableGeometry();
    // QRect::bottom() is the last row inside the area, hence the + 1. With bottom at 1079, a frame
    // top of 40 and a frame of 30, the room is 1080 - 40 - 8 - 30 = 1002.
    const int room = available.bottom() + 1 - frameTop(available, on->geometry()) - kScreenMargin - frame;
    // With that room, 1200 wanted becomes 1002 and the rows scroll, while 500 stays 500. The floor
    // of 120 wins even over a smaller room.
    setFixedHeight(qMax(qMin(h, room), 120));
}

// The y at which the window's frame starts: below the panel or the assumed notch, whichever
// reaches lower, plus the margin. With a panel ending at 30 and a notch ending at 24 it is 38.
// present places the window here and fitHeight subtracts the same value, so both must use this
// function for the window to end on the screen.
int PopoverView::frameTop(const QRect& available, const QRect& screen)
{
    const int notchBottom = screen.top() + int(NotchGeometry::kAssumedNotchHeight);
    return qMax(available.top(), notchBottom) + kScreenMargin;
}

// Done on each show rather than in the constructor, because present shows an existing window again
// without rebuilding it. A change reported by the model arrives through launchAtLoginChanged in
// refreshLogin.
void PopoverView::showEvent(QShowEvent* event)
{
    // The login item may have changed outside the application.
    m_parts.model.refreshLaunchAtLogin();
    QWidget::showEvent(event);
}

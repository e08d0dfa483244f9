/*
 * Builds the composer's widgets and keeps them in step with the model it owns. Menus, buttons and
 * fields call the model's setters, the model signals a change, and one refresh function writes its
 * state back into the widgets. Showing the view loads the offers and focuses the prompt. Keys from
 * both text fields pass through an event filter, which picks out closing and starting before the
 * fields see them. Focus changes, hiding and the folder panel tell the owner whether the composer
 * needs the keyboard. Owner callbacks are run from copies, as one of them may delete the view.
 */
#include "agents_tab/NewAgentView.h"

#include "agents_tab/NewAgentModel.h"
#include "agents_tab/SessionPagePieces.h"
#include "platform/Dispatch.h"
#include "platform/Words.h"
#include "sessions/AgentSession.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

using AgentLauncher::Placement;
using LaunchHosts::Host;

const QString NewAgentView::shortcutHint = QStringLiteral("Ctrl+\u21a9");

namespace {

// Disabled controls draw faded, as the platform's do: their texts and symbols
// at a lower opacity. Not with an opacity effect: effects cannot nest, and the
// notch and the composer's entrance fade with theirs.
void setUsable(QWidget* widget, bool on)
{
    widget->setEnabled(on);
    const char* kUsableColor = "quorbel-usable-color";
    const auto fade = [&](QWidget* part, const QColor& current, const auto& apply) {
        // The first colour seen is kept on the widget and each later call starts from it. Fading
        // the current colour instead would add up over refreshes: 0.45 at first, then 0.45 * 0.45,
        // about 0.2. A part handled here therefore cannot be recoloured elsewhere for good, as the
        // next call puts the kept colour back.
        if (!part->property(kUsableColor).isValid())
            part->setProperty(kUsableColor, current);
        QColor color = part->property(kUsableColor).value<QColor>();
        if (!on)
            color.setAlphaF(color.alphaF() * 0.45);
        apply(color);
    };
    // findChildren() searches the whole subtree, so labels inside nested buttons are reached too.
    for (Text* text : widget->findChildren<Text*>())
        fade(text, text->color(), [&](const QColor& c) { text->setColor(c); });
    for (SymbolView* symbol : widget->findChildren<SymbolView*>())
        fade(symbol, symbol->color(), [&](const QColor& c) { symbol->setColor(c); });
}

// An empty callback is skipped, so the owner may leave one out.
template <typename F> void call(const F& callback)
{
    // A copy: the callback may delete this view, and with it the original.
    if (auto run = callback)
        run();
}

} // namespace

NewAgentView::AgentLabel NewAgentView::agentLabel(const std::optional<AgentLauncher::Agent>& agent)
{
    // With no agent chosen the chip shows a generic word and no badge.
    if (!agent)
        return {std::nullopt, QStringLiteral("Agent")};
    // There is no default branch, so a compiler can warn when a new kind is added without a case
    // here. Kinds without a badge leave the switch and get their title alone.
    switch (agent->kind) {
    case AgentLauncher::Agent::Kind::claude:
        return {AgentSession::Tool::claude, agent->title()};
    case AgentLauncher::Agent::Kind::codex:
        return {AgentSession::Tool::codex, agent->title()};
    case AgentLauncher::Agent::Kind::other:
        break;
    }
    return {std::nullopt, agent->title()};
}

QString NewAgentView::projectLabel(bool isLoading, const std::optional<RecentProjects::Project>& project)
{
    // Loading is tested first, because until the list arrives a remembered folder is not found
    // either and the label would ask for a choice already made.
    if (isLoading)
        return QStringLiteral("Loading\u2026");
    return project ? project->name : QStringLiteral("Choose folder");
}

QString NewAgentView::hostLabel(Host host)
{
    return QStringLiteral("in ") + LaunchHosts::title(host);
}

QString NewAgentView::tildePath(const QString& path)
{
    return Words::homeAbbreviated(path);
}

QString NewAgentView::startLabel(bool isLaunching)
{
    return isLaunching ? QStringLiteral("Starting\u2026") : QStringLiteral("Start");
}

NewAgentView::NewAgentView(
    NewAgentModel::Services services, FolderPanel folderPanel, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_folderPanel(std::move(folderPanel))
    , m_model(new NewAgentModel(std::move(services), this))
{
    // The prompt box alone has a stretch factor, so spare height goes to the editor and not to the
    // header or footer.
    auto* column = Stack::v(this, 8);
    column->addLayout(makeHeader());
    column->addWidget(makePromptBox(), 1);
    column->addLayout(makeFooter());
    column->addWidget(makeReasons());

    connect(m_model, &NewAgentModel::offerChanged, this, &NewAgentView::refresh);
    connect(m_model, &NewAgentModel::choicesChanged, this, &NewAgentView::refresh);
    connect(m_model, &NewAgentModel::launchChanged, this, &NewAgentView::refresh);
    // The signals report changes only, so the first state has to be written by hand. All the
    // widgets must exist by now, since refresh() uses them without null checks.
    refresh();
}

// Close, title, and the three menus.
QHBoxLayout* NewAgentView::makeHeader()
{
    // The layout has no parent until the constructor adds it to the column, so the widgets in it
    // are given this view as their parent explicitly.
    auto* header = Stack::h(nullptr, 8);
    m_close = new PlainButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setShape(Fill::Shape::circle);
    m_close->setHoverFill(SystemColor::white(0.10), SystemColor::white(0.18));
    m_close->setFixedSize(22, 22);
    Stack::h(m_close, 0)
        ->addWidget(new SymbolView(QStringLiteral("chevron.left"), 11, Qt::white, Symbol::Weight::bold, m_close), 0,
            Qt::AlignCenter);
    m_close->setAction([this] { call(m_callbacks.onClose); });
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    header->addWidget(
        Text::label(QStringLiteral("New agent"), 13, Fonts::Weight::semibold, Qt::white, this), 0, Qt::AlignVCenter);
    Stack::addFlexible(header);

    m_agentMenu = makeMenuButton(QStringLiteral("agent"), [this] { return agentMenuItems(); });
    auto* agentRow = Stack::h(m_agentMenu, 5);
    Stack::pad(agentRow, 4, 2, 4, 2);
    // The tool named here is only a starting value; refresh() sets the real one or hides the
    // badge. The empty titles below are filled there as well.
    m_agentBadge = new ToolBadge(AgentSession::Tool::claude, 14, m_agentMenu);
    agentRow->addWidget(m_agentBadge, 0, Qt::AlignVCenter);
    m_agentTitle = Text::label(QString(), 11, Fonts::Weight::medium, Qt::white, m_agentMenu);
    agentRow->addWidget(m_agentTitle, 0, Qt::AlignVCenter);
    header->addWidget(m_agentMenu, 0, Qt::AlignVCenter);

    m_projectMenu = makeMenuButton(QStringLiteral("project"), [this] { return projectMenuItems(); });
    auto* projectRow = Stack::h(m_projectMenu, 4);
    Stack::pad(projectRow, 4, 2, 4, 2);
    projectRow->addWidget(
        new SymbolView(QStringLiteral("folder"), 11, Qt::white, Symbol::Weight::regular, m_projectMenu), 0,
        Qt::AlignVCenter);
    m_projectTitle = Text::label(QString(), 11, Fonts::Weight::medium, Qt::white, m_projectMenu);
    projectRow->addWidget(m_projectTitle, 0, Qt::AlignVCenter);
    header->addWidget(m_projectMenu, 0, Qt::AlignVCenter);

    m_hostMenu = makeMenuButton(QStringLiteral("host"), [this] { return hostMenuItems(); });
    auto* hostRow = Stack::h(m_hostMenu, 4);
    Stack::pad(hostRow, 4, 2, 4, 2);
    m_hostSymbol = new SymbolView(QStringLiteral("apple.terminal"), 11, Qt::white, Symbol::Weight::regular, m_hostMenu);
    hostRow->addWidget(m_hostSymbol, 0, Qt::AlignVCenter);
    m_hostTitle = Text::label(QString(), 11, Fonts::Weight::medium, Qt::white, m_hostMenu);
    hostRow->addWidget(m_hostTitle, 0, Qt::AlignVCenter);
    header->addWidget(m_hostMenu, 0, Qt::AlignVCenter);
    return header;
}

// The prompt box, with its placeholder over the editor.
QWidget* NewAgentView::makePromptBox()
{
    auto* promptBox = new Fill(Fill::Shape::rounded, SystemColor::white(0.08), this);
    promptBox->setCornerRadius(10);
    auto* grid = new QGridLayout(promptBox);
    grid->setContentsMargins(6, 6, 6, 6);
    m_editor = new QPlainTextEdit(promptBox);
    m_editor->setObjectName(QStringLiteral("prompt"));
    // Tab goes on to the next control, as in every field of the notch.
    m_editor->setTabChangesFocus(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Fonts::system(12));
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setMinimumHeight(44);
    // The editor handles key presses itself, so Escape and Ctrl+Return have to be caught before
    // they reach it.
    m_editor->installEventFilter(this);
    // textChanged is also emitted when refresh() replaces the text, and m_syncing keeps that
    // change from being sent back to the model as typing.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_syncing)
            return;
        // The prompt is stored before followPrompt(), which derives the worktree name from the
        // stored text and not from the editor.
        m_model->setPrompt(m_editor->toPlainText());
        m_model->followPrompt();
    });
    grid->addWidget(m_editor, 0, 0);
    m_placeholder = new QWidget(promptBox);
    // The placeholder lies in the same grid cell as the editor; without this attribute a click on
    // its words would not reach the editor below.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholderRow = Stack::h(m_placeholder, 0);
    // The top padding follows the document's own margin, so the placeholder lines up with the
    // first typed line.
    Stack::pad(placeholderRow, 5, qRound(m_editor->document()->documentMargin()), 0, 0);
    placeholderRow->addWidget(Text::label(QStringLiteral("What should it work on? (optional)"), 12,
        Fonts::Weight::regular, SystemColor::tertiary(), m_placeholder));
    grid->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    return promptBox;
}

// Placement, worktree name, error, start.
QHBoxLayout* NewAgentView::makeFooter()
{
    auto* footer = Stack::h(nullptr, 8);
    footer->addWidget(makePlacement(), 0, Qt::AlignVCenter);
    footer->addWidget(makeWorktreeField(), 1, Qt::AlignVCenter);
    Stack::addFlexible(footer, 0);
    footer->addWidget(makeStartButton(), 0, Qt::AlignVCenter);
    return footer;
}

// In the checkout, or in a new worktree.
QWidget* NewAgentView::makePlacement()
{
    auto* track = new Fill(Fill::Shape::rounded, SystemColor::white(0.08), this);
    track->setCornerRadius(6);
    track->setFixedWidth(190);
    // The track is kept as well as its two buttons, so that refresh() can disable and fade the
    // whole control in one call.
    m_placement = track;
    auto* segments = Stack::h(track, 2);
    Stack::pad(segments, 2, 2, 2, 2);
    // Capturing by reference is fine for this helper, which runs only inside this function. The
    // action set below runs much later and so copies the placement.
    const auto segment = [&](const QString& title, Placement placement) {
        auto* b = new PlainButton(track);
        b->setObjectName(title);
        b->setShape(Fill::Shape::rounded);
        b->setCornerRadius(5);
        auto* row = Stack::h(b, 0);
        Stack::pad(row, 6, 3, 6, 3);
        row->addWidget(Text::label(title, 11, Fonts::Weight::medium, Qt::white, b), 0, Qt::AlignCenter);
        b->setAction([this, placement] { m_model->setPlacement(placement); });
        segments->addWidget(b, 1);
        return b;
    };
    m_inFolder = segment(QStringLiteral("In folder"), Placement::checkout);
    m_newWorktree = segment(QStringLiteral("New worktree"), Placement::newWorktree);
    return track;
}

QWidget* NewAgentView::makeWorktreeField()
{
    m_worktreeBox = new Fill(Fill::Shape::capsule, SystemColor::white(0.08), this);
    auto* fieldRow = Stack::h(m_worktreeBox, 0);
    Stack::pad(fieldRow, 8, 4, 8, 4);
    m_worktreeField = new QLineEdit(m_worktreeBox);
    m_worktreeField->setObjectName(QStringLiteral("worktree"));
    m_worktreeField->setFrame(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_worktreeField->setFont(mono);
    m_worktreeField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    m_worktreeField->setPlaceholderText(QStringLiteral("branch-name"));
    m_worktreeField->setMinimumWidth(110);
    m_worktreeField->installEventFilter(this);
    // textEdited is emitted for the user's typing but not for setText(). With textChanged, the
    // name filled in by refresh() would count as typed and would stop following the prompt.
    connect(m_worktreeField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->setWorktreeName(text);
        m_model->setWorktreeNameEdited(true);
    });
    fieldRow->addWidget(m_worktreeField);
    m_worktreeBox->setMaximumWidth(240);
    return m_worktreeBox;
}

// Under the footer, in words where the user looks: why the last start failed,
// else why Start cannot be pressed. Wrapped, never cut to one line.
QWidget* NewAgentView::makeReasons()
{
    auto* box = new QWidget(this);
    auto* lines = Stack::v(box, 4);
    // Symbol and text share one container, so the whole error line can be shown or hidden
    // together.
    m_error = new QWidget(box);
    m_error->setObjectName(QStringLiteral("error"));
    auto* errorRow = Stack::h(m_error, 4);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10, SystemColor::orange(),
                            Symbol::Weight::regular, m_error),
        0, Qt::AlignTop);
    m_errorText = Text::label(QString(), 10, Fonts::Weight::regular, SystemColor::orange(), m_error);
    m_errorText->setFixedToNaturalSize(false);
    m_errorText->setLineLimit(4);
    errorRow->addWidget(m_errorText, 1, Qt::AlignTop);
    lines->addWidget(m_error);
    m_blocker = Text::label(QString(), 10, Fonts::Weight::regular, SystemColor::secondary(), box);
    m_blocker->setObjectName(QStringLiteral("start blocker"));
    m_blocker->setFixedToNaturalSize(false);
    m_blocker->setLineLimit(3);
    m_blocker->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lines->addWidget(m_blocker);
    return box;
}

QWidget* NewAgentView::makeStartButton()
{
    m_start = new PlainButton(this);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* startRow = Stack::h(m_start, 5);
    Stack::pad(startRow, 12, 6, 12, 6);
    // Shown only while a launch runs; refresh() switches it together with the title.
    m_startSpinner = new ProgressSpinner(10, m_start);
    startRow->addWidget(m_startSpinner, 0, Qt::AlignVCenter);
    m_startTitle = Text::label(QString(), 11, Fonts::Weight::semibold, Qt::black, m_start);
    startRow->addWidget(m_startTitle, 0, Qt::AlignVCenter);
    startRow->addWidget(
        Text::label(shortcutHint, 11, Fonts::Weight::semibold, SystemColor::black(0.45), m_start), 0, Qt::AlignVCenter);
    m_start->setAction([this] { startLaunch(); });
    return m_start;
}

NewAgentView::~NewAgentView()
{
    // Deleted while on screen: no hide event reaches this class any more.
    if (m_onScreen)
        reportEditing(false);
}

PlainButton* NewAgentView::makeMenuButton(const QString& name, std::function<QList<MenuItem>()> items)
{
    auto* button = new PlainButton(this);
    button->setObjectName(name);
    button->setShape(Fill::Shape::rounded);
    button->setCornerRadius(5);
    button->setHoverFill(Qt::transparent, SystemColor::white(0.08));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The item function is stored and called at each click, so the menu shows what is on offer
    // then and not what was there when the button was made.
    button->setAction([this, button, items = std::move(items)] {
        QMenu* menu = RightClickMenu::build(items(), button);
        m_openedMenu = menu;
        // popup() returns at once, unlike exec(). The menu opens 4 pixels under the button: with a
        // height of 20 its top is at y = 24, measured from the button's corner.
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    });
    return button;
}

PlainButton* NewAgentView::placementSegment(Placement placement) const
{
    return placement == Placement::checkout ? m_inFolder : m_newWorktree;
}

QList<MenuItem> NewAgentView::agentMenuItems()
{
    QList<MenuItem> out;
    // The id is copied into the action because the model may replace its agent list while the menu
    // is open.
    for (const AgentLauncher::Agent& agent : m_model->agents())
        out.append(MenuItem::action(agent.title(), [this, id = agent.id()] { m_model->setAgentID(id); }));
    // A menu with nothing to choose still says why.
    if (out.isEmpty())
        out.append(MenuItem::note(QStringLiteral("No agents installed")));
    return out;
}

QList<MenuItem> NewAgentView::projectMenuItems()
{
    QList<MenuItem> out;
    for (const RecentProjects::Project& project : m_model->projects()) {
        // The path stands beside the name, so two folders of the same name can be told apart.
        out.append(MenuItem::action(
            project.name + QStringLiteral("  ") + tildePath(project.path), [this, path = project.path] {
                // Has to precede setProjectPath(), whose git check reads this flag to decide
                // whether a protected folder may be touched.
                m_model->setUserPickedProject();
                m_model->setProjectPath(path);
            }));
    }
    // The divider appears only below at least one project; with none, the menu is just the folder
    // entry.
    return MenuBuilder::buildBlock({out, MenuBuilder::when(!out.isEmpty(), MenuItem::divider()),
        // After the menu has closed: the panel runs modally.
        {MenuItem::action(QStringLiteral("Choose folder\u2026"), [this] {
            // With this view as the context object, a call still waiting in the queue is dropped
            // if the view is deleted first.
            QMetaObject::invokeMethod(
                this, [this] { chooseFolder(); }, Qt::QueuedConnection);
        })}});
}

QList<MenuItem> NewAgentView::hostMenuItems()
{
    QList<MenuItem> out;
    for (Host host : m_model->availableHosts()) {
        out.append(MenuItem::action(LaunchHosts::title(host), [this, host] {
            // This sets the host for the present launch; the next line stores the terminal that
            // projectChanged() returns to for later folders.
            m_model->setHost(host);
            m_model->setPreferredTerminal(host); // Orca is never stored
        }));
    }
    return out;
}

// Runs on every model signal, also from inside a field's own change handler while the user types.
// It must therefore give the same result when repeated and leave alone a field whose text already
// agrees.
void NewAgentView::refresh()
{
    const NewAgentModel& m = *m_model;

    const AgentLabel agent = agentLabel(m.agent());
    m_agentBadge->setVisible(agent.badge.has_value());
    if (agent.badge)
        m_agentBadge->setTool(*agent.badge);
    m_agentTitle->setText(agent.title);

    const auto project = m.project();
    m_projectTitle->setText(projectLabel(m.isLoading(), project));
    // The chip has room for the name only, so the path goes into the tooltip.
    m_projectMenu->setToolTip(project ? tildePath(project->path) : QString());

    m_hostTitle->setText(hostLabel(m.host()));
    // With one terminal there is nothing to choose: the chip is a plain label
    // then, neither faded nor lit on hover.
    const bool hostChoice = m.availableHosts().size() >= 2;
    m_hostMenu->setEnabled(hostChoice);
    m_hostMenu->setHoverFill(Qt::transparent, hostChoice ? SystemColor::white(0.08) : QColor(Qt::transparent));
    const QColor hostColor = hostChoice ? QColor(Qt::white) : SystemColor::secondary();
    m_hostTitle->setColor(hostColor);
    m_hostSymbol->setColor(hostColor);

    // setPlainText() resets the cursor and the undo history, so it is called only when the texts
    // differ, as after a successful launch has cleared the prompt.
    if (m_editor->toPlainText() != m.prompt()) {
        // setPlainText() emits textChanged before it returns, so setting the flag around the call
        // is enough.
        m_syncing = true;
        m_editor->setPlainText(m.prompt());
        m_syncing = false;
    }
    m_placeholder->setVisible(m.prompt().isEmpty());

    const bool worktree = m.placement() == Placement::newWorktree;
    // The selected segment has the same fill with and without the pointer over it, 0.22 in both
    // cases; the other one is transparent and lights up to 0.10. The next call mirrors this.
    m_inFolder->setHoverFill(worktree ? Qt::transparent : SystemColor::white(0.22),
        worktree ? SystemColor::white(0.10) : SystemColor::white(0.22));
    m_newWorktree->setHoverFill(worktree ? SystemColor::white(0.22) : Qt::transparent,
        worktree ? SystemColor::white(0.22) : SystemColor::white(0.10));
    // Without a repository there is no choice to make, so both segments are disabled, including
    // the selected one.
    setUsable(m_placement, m.isGitRepo());
    m_placement->setToolTip(m.isGitRepo() ? QString() : QStringLiteral("New worktrees need a git repository"));

    m_worktreeBox->setVisible(worktree);
    // setText() moves the cursor to the end, so without this comparison typing in the middle of a
    // name would throw the cursor out of place at each key.
    if (m_worktreeField->text() != m.worktreeName())
        m_worktreeField->setText(m.worktreeName());

    m_error->setVisible(m.error().has_value());
    m_errorText->setText(m.error().value_or(QString()));
    m_error->setToolTip(m.error().value_or(QString()));

    const bool can = m.canLaunch();
    m_startSpinner->setVisible(m.isLaunching());
    m_startTitle->setText(startLabel(m.isLaunching()));
    const double fill = can ? 0.92 : 0.35;
    // When no launch may start, both fills are 0.35 and the button does not react to the pointer;
    // otherwise it goes from 0.92 to 1.0.
    m_start->setHoverFill(SystemColor::white(fill), SystemColor::white(can ? 1.0 : fill));
    m_start->setEnabled(can);
    m_start->setToolTip(m.launchBlocker());
    // One reason at a time: a failed start says what to change first.
    m_blocker->setText(m.launchBlocker());
    // While a launch runs, canLaunch() is false but the blocker is empty, so this line is hidden
    // and the button's title speaks for itself.
    m_blocker->setVisible(!m.error() && !m.launchBlocker().isEmpty());
}

void NewAgentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt also sends a show event when a minimised window is restored. The flag limits loading and
    // focusing to the first one of each appearance.
    if (m_onScreen)
        return;
    m_onScreen = true;
    m_model->load();
    m_editor->setFocus(Qt::OtherFocusReason);
    // In a window that is not active, setFocus() brings no FocusIn yet, so the field is recorded
    // here by hand. If the event did come, this call finds the same value and reports nothing.
    setFocusField(Field::prompt);
}

void NewAgentView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window's widgets still count as visible, so that kind of hide is ignored and the
    // composer keeps its state.
    if (isVisible() || !m_onScreen)
        return;
    m_onScreen = false;
    // Cleared directly and not through setFocusField(), which reports nothing if no field was
    // recorded. The owner has to hear false in any case, since chooseFolder() may have reported
    // true by itself.
    m_focus.reset();
    reportEditing(false);
}

bool NewAgentView::event(QEvent* event)
{
    // Escape is the composer's own (it closes back to the list), not the notch's.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press
            // instead of triggering a shortcut, and handleKey() then closes the composer.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void NewAgentView::keyPressEvent(QKeyEvent* event)
{
    // Serves keys that did not come through the filter, for example with the focus on a child that
    // passes them on.
    if (handleKey(event))
        return;
    QWidget::keyPressEvent(event);
}

bool NewAgentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor || watched == m_worktreeField) {
        switch (event->type()) {
        case QEvent::KeyPress:
            // Returning true keeps the key from the field. After Escape the view may already be
            // gone, so nothing else is done on this path.
            if (handleKey(static_cast<QKeyEvent*>(event)))
                return true;
            break;
        case QEvent::FocusIn:
            followFocusWidget();
            break;
        case QEvent::FocusOut:
            // The window losing the keyboard (the folder panel, another
            // application) leaves the field focused within the composer.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
                followFocusWidget();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool NewAgentView::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        call(m_callbacks.onClose);
        return true;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier, which is masked out so that it works
    // like the main key. Other combinations, such as Ctrl+Shift+Return, do not match and go on to
    // the field.
    if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        if (m_model->canLaunch())
            startLaunch();
        // The key is consumed even when no launch may start, so the editor does not get to act on
        // it.
        return true;
    }
    return false;
}

void NewAgentView::followFocusWidget()
{
    // When FocusOut arrives, Qt already names the new focus widget. Moving from the prompt to the
    // worktree field is thus recorded as one step, without a report that editing ended in between.
    QWidget* focused = QApplication::focusWidget();
    if (focused == m_editor)
        setFocusField(Field::prompt);
    else if (focused == m_worktreeField)
        setFocusField(Field::worktree);
    else
        setFocusField(std::nullopt);
}

void NewAgentView::setFocusField(std::optional<Field> field)
{
    // Both the FocusOut of one field and the FocusIn of the other lead here, and the second finds
    // nothing to change.
    if (field == m_focus)
        return;
    m_focus = field;
    reportEditing(field.has_value());
}

void NewAgentView::reportEditing(bool on)
{
    // Copied for the same reason as in call(), which cannot pass on the flag.
    if (auto run = m_callbacks.onEditing)
        run(on);
}

void NewAgentView::chooseFolder()
{
    if (!m_folderPanel)
        return;
    const QString start = m_model->folderToChooseFrom();
    // The notch stays open while the panel holds the keyboard.
    reportEditing(true);
    if (QWidget* w = window())
        w->activateWindow();
    const FolderPanel panel = m_folderPanel; // a copy: the view may go while it runs
    // The panel runs its own event loop: a view closed meanwhile gets no answer.
    const auto answer = Dispatch::handBack<std::optional<QUrl>>(this, [this](const std::optional<QUrl>& chosen) {
        // A cancelled panel gives no value and a remote address is not a local file; both leave
        // the project as it was, and the focus still returns to the prompt.
        if (chosen && chosen->isLocalFile())
            m_model->pickFolder(*chosen);
        m_editor->setFocus(Qt::OtherFocusReason);
        setFocusField(Field::prompt);
    });
    // The panel call is evaluated first and blocks until the user has answered. Nothing may use a
    // member after this line, because the view may have been deleted in the meantime.
    answer(panel(this, start));
}

void NewAgentView::startLaunch()
{
    // The button calls this directly, so the test is needed here as well as in the key handler.
    if (!m_model->canLaunch())
        return;
    // The model is this view's child: its answer never outlives the view.
    m_model->launch([this] { call(m_callbacks.onLaunched); });
}

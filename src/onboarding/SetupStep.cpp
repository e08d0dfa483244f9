/*
 * Turns a detection of the computer's tools into rows for agents, the GitHub CLI and terminals,
 * and runs the action a row offers. The static functions work out texts, states and commands
 * without touching a widget, and rebuild() makes rows from their results. Each new detection comes
 * in through update(), which rebuilds only if it differs from the one shown. A press goes through
 * act() or openPage() to a service, then through showFailure() to placeFailure(), which keeps at
 * most one failure box, under the row concerned. That row is looked up in m_actionRows, so the
 * hash has to be refilled whenever rows are remade.
 */
#include "onboarding/SetupStep.h"

#include "onboarding/StepPieces.h"
#include "platform/Words.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QLayoutItem>
#include <QLineEdit>
#include <QScrollArea>

namespace {

// The middle dot with a blank on each side.
const QString kDot = QStringLiteral(" \u00B7 ");
// Key of the GitHub row in m_actionRows and in Failure::row. Agent ids share that hash, so no
// agent may use this id, or the GitHub row would replace its entry.
const QString kGhRow = QStringLiteral("gh");

// Empties a layout and destroys its widgets at once rather than through deleteLater(), so that a
// later search of the children, as FocusPlace makes, finds the new rows alone. A failure box
// standing among the rows goes too, and its QPointer turns null by itself.
void clear(QLayout* layout)
{
    // takeAt() hands over the item and leaves its widget alive, so both have to be deleted; it
    // returns null once the layout is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        delete item;
    }
}

} // namespace

// Matches the id exactly. A supported agent without a page here still gets its row, but rebuild()
// then gives it no link and no entry in m_actionRows.
std::optional<QUrl> SetupStep::installPage(const QString& agentID)
{
    if (agentID == QLatin1String("claude"))
        return QUrl(QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup"));
    if (agentID == QLatin1String("codex"))
        return QUrl(QStringLiteral("https://github.com/openai/codex"));
    return std::nullopt;
}

QUrl SetupStep::ghInstallPage()
{
    return QUrl(QStringLiteral("https://github.com/cli/cli/blob/trunk/docs/install_linux.md"));
}

// Keeps the order of environment.agents. A supported agent without a path gives ok false, "Not
// found" and its install page if there is one; an unsupported agent with a path gives ok true and
// the tag.
QList<SetupStep::AgentRow> SetupStep::agentRows(const DevEnvironment& environment)
{
    QList<AgentRow> rows;
    for (const DevEnvironment::Tool& tool : environment.agents) {
        const bool found = tool.path.has_value();
        // Agents Quorbel only recognises show up once they are there.
        if (!tool.supported && !found)
            continue;
        AgentRow row;
        row.id = tool.id;
        row.ok = found;
        row.title = tool.name;
        // Past the first test the path is known to be there, which the last branch needs to
        // dereference it. With profiles a and b the detail reads "Profiles: a, b"; without
        // profiles the same agent shows its path.
        if (!found)
            row.detail = QStringLiteral("Not found");
        else if (tool.id == QLatin1String("claude") && !environment.claudeProfiles.isEmpty())
            row.detail = QStringLiteral("Profiles: ") + environment.claudeProfiles.join(QStringLiteral(", "));
        else
            row.detail = Words::homeAbbreviated(*tool.path);
        if (found && !tool.supported)
            row.tag = QStringLiteral("Detected") + kDot + QStringLiteral("not supported yet");
        if (tool.supported && !found)
            row.installPage = installPage(tool.id);
        rows.append(row);
    }
    return rows;
}

// The first test covers a missing gh entry as well as an entry without a path, so logins are
// ignored until the tool itself is there.
QString SetupStep::ghDetail(const DevEnvironment& environment)
{
    if (!environment.gh || !environment.gh->path)
        return QStringLiteral("Not installed");
    if (environment.ghLogins.isEmpty())
        return QStringLiteral("Installed, not signed in");
    return QStringLiteral("Signed in as ") + environment.ghLogins.join(QStringLiteral(", "));
}

// Picks state, detail and action together so that the button fits the text. With no gh, apt
// present, no root and no sudo, the install test fails and the row offers the page; with sudo
// added it offers the apt install instead.
SetupStep::GhRow SetupStep::ghRow(const DevEnvironment& environment)
{
    GhRow row;
    const bool installed = environment.gh && environment.gh->path;
    row.ok = installed && !environment.ghLogins.isEmpty();
    row.detail = ghDetail(environment);
    if (installed && environment.ghLogins.isEmpty()) {
        row.action = GhAction::signIn;
        row.actionTitle = QStringLiteral("Sign in");
    } else if (installed) {
        row.action = GhAction::addAccount;
        row.actionTitle = QStringLiteral("Add account");
    } else if (environment.hasApt && (environment.isRoot || environment.hasSudo)) {
        row.action = GhAction::install;
        row.actionTitle = QStringLiteral("Install with apt");
    } else {
        row.action = GhAction::getCli;
        row.actionTitle = QStringLiteral("Get the GitHub CLI");
        // Says why there is no apt button: getting here with apt present means that there is
        // neither root nor sudo.
        if (environment.hasApt)
            row.detail += QStringLiteral(" (apt needs root, and sudo isn't installed)");
    }
    return row;
}

// Signing in and adding an account run the same command and differ in the window title alone. An
// empty result means there is nothing to run, which act() takes as the cue to open the install
// page.
std::optional<SetupStep::TerminalCommand> SetupStep::terminalCommand(GhAction action, bool asRoot)
{
    switch (action) {
    case GhAction::signIn:
        return TerminalCommand {QStringLiteral("gh auth login"), QStringLiteral("Sign in to GitHub")};
    case GhAction::addAccount:
        return TerminalCommand {QStringLiteral("gh auth login"), QStringLiteral("Add a GitHub account")};
    // The sudo stands before apt-get alone, so the login after && runs as the user, and only if
    // the install succeeded. With asRoot false the command is "sudo apt-get install gh && gh auth
    // login".
    case GhAction::install:
        // In the user's own terminal, where sudo asks for the password.
        return TerminalCommand {
            (asRoot ? QString() : QStringLiteral("sudo ")) + QStringLiteral("apt-get install gh && gh auth login"),
            QStringLiteral("Install GitHub CLI")};
    case GhAction::getCli:
        break;
    }
    return std::nullopt;
}

SetupStep::SetupStep(const DevEnvironment& environment, bool checking, Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    // A precondition tested only in builds with assertions. The functions are called later without
    // another test, and an empty std::function throws when called.
    Q_ASSERT_X(
        m_services.runInTerminal && m_services.open && m_services.terminals, "SetupStep", "every service is required");
    // Read once: update() brings new agents and logins, while this list stays the same for the
    // life of the step.
    m_terminals = m_services.terminals();

    auto* outer = Stack::v(this, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* column = Stack::v(body, 18);
    m_header = new StepHeader(QStringLiteral("What's on this computer"),
        QStringLiteral("Quorbel works with what you already use. This list updates as you install things."), body);
    column->addWidget(m_header);
    m_agents = new StepSection(QStringLiteral("Coding agents"), body);
    column->addWidget(m_agents);
    m_github = new StepSection(QStringLiteral("GitHub, for the PRs and CI tabs"), body);
    column->addWidget(m_github);

    auto* terminals = new StepSection(QStringLiteral("Terminals and editors"), body);
    for (const TerminalApp& app : m_terminals)
        terminals->content()->addWidget(new TerminalRow(app, terminals));
    if (m_terminals.isEmpty())
        terminals->content()->addWidget(new CheckRow(false, QStringLiteral("No terminal found"),
            QStringLiteral("Set $TERMINAL or install a terminal emulator: new agents and sign-ins open in it."),
            std::nullopt, nullptr, terminals));
    column->addWidget(terminals);
    column->addStretch();
    // The body has its layout by now; QScrollArea needs it in place to size and show the widget.
    scroll->setWidget(body);

    // Last, because it fills the header and the two sections made above.
    update(environment, checking);
}

// The spinner follows every call, but an equal detection leaves the rows alone, so a repeated
// check disturbs neither the keyboard focus nor a failure on show.
void SetupStep::update(const DevEnvironment& environment, bool checking)
{
    m_header->setChecking(checking);
    // m_built covers the first call: an environment equal to the default-constructed m_environment
    // would otherwise return here and leave both sections empty.
    if (m_built && environment == m_environment)
        return;
    m_environment = environment;
    m_built = true;
    rebuild();
}

void SetupStep::rebuild()
{
    // Made before any row goes, while the focused control still exists and can be counted.
    const FocusPlace focus(this);
    // Emptied before the widgets are deleted, so that no entry is left pointing to a dead row.
    m_actionRows.clear();
    clear(m_agents->content());
    for (const AgentRow& row : agentRows(m_environment)) {
        LinkButton* link = nullptr;
        if (row.installPage) {
            link = new LinkButton(QStringLiteral("How to install"));
            // Id and page are captured by value, as the loop's row is gone by the time the link is
            // pressed.
            link->setAction([this, id = row.id, page = *row.installPage] { openPage(id, page); });
        }
        // The row takes over the link, which was made without a parent. The section has to be the
        // row's own parent, because placeFailure() finds the layout for its box through it.
        auto* made = new CheckRow(row.ok, row.title, row.detail, row.tag, link, m_agents);
        m_agents->content()->addWidget(made);
        // Only rows with a link can fail. Once an agent is found its entry is missing here, and
        // placeFailure() drops a failure that named it.
        if (link)
            m_actionRows.insert(row.id, made);
    }

    clear(m_github->content());
    const GhRow gh = ghRow(m_environment);
    PlainButton* button = nullptr;
    if (gh.action == GhAction::signIn || gh.action == GhAction::install)
        button = new StepButton(gh.actionTitle, StepButton::Style::secondary);
    else
        button = new LinkButton(gh.actionTitle);
    button->setAction([this, action = gh.action] { act(action); });
    auto* ghRow = new CheckRow(gh.ok, QStringLiteral("GitHub CLI"), gh.detail, std::nullopt, button, m_github);
    m_github->content()->addWidget(ghRow);
    m_actionRows.insert(kGhRow, ghRow);
    // What failed stays said under its row, while the row still offers what failed.
    placeFailure();
    // After placeFailure(), as the address field in the box is a control too and counts towards
    // the saved place.
    focus.restore();
}

const QString SetupStep::noBrowserLead = QStringLiteral("No web browser opened the page. It is at");

QString SetupStep::noBrowser(const QUrl& page)
{
    return noBrowserLead + QLatin1Char(' ') + page.toString();
}

// The pressed button outlives the handling of a failure, since showing one replaces the box and
// leaves the rows as they are.
void SetupStep::act(GhAction action)
{
    const auto command = terminalCommand(action, m_environment.isRoot);
    if (!command) {
        openPage(kGhRow, ghInstallPage());
        return;
    }
    // What it does shows up through the installed-tools check; only a terminal
    // that would not open is said here.
    const AgentLauncher::Outcome failed = m_services.runInTerminal(command->command, command->title);
    showFailure(failed ? std::optional(Failure {kGhRow, failed->message, std::nullopt}) : std::nullopt);
}

// A failure keeps the whole sentence for terminalError() and the page separately, from which
// placeFailure() makes the field.
void SetupStep::openPage(const QString& row, const QUrl& page)
{
    showFailure(m_services.open(page) ? std::nullopt : std::optional(Failure {row, noBrowser(page), page}));
}

// Each outcome replaces the last, and a success, passed as nullopt, clears the failure even if it
// stood under another row.
void SetupStep::showFailure(std::optional<Failure> failure)
{
    m_failure = std::move(failure);
    placeFailure();
}

// Under the row it belongs to: the message, and the page's address in a
// read-only field that selects and copies like any text field.
void SetupStep::placeFailure()
{
    // After a rebuild the box may already be gone with the rows around it; the QPointer is then
    // null, and deleting null does nothing.
    delete m_failureBox.data();
    QWidget* row = m_failure ? m_actionRows.value(m_failure->row) : nullptr;
    // Either nothing failed or the row offers no action any more. Forgetting the failure keeps
    // terminalError() and failedRow() in step with what is shown.
    if (!row) {
        m_failure.reset();
        return;
    }
    auto* section = qobject_cast<StepSection*>(row->parentWidget());
    Q_ASSERT(section);
    auto* box = new QWidget(section);
    box->setObjectName(QStringLiteral("failure"));
    auto* lines = Stack::v(box, 4);
    // 26 is the 16 of CheckRow's symbol plus the 10 of spacing after it, so it has to change along
    // with them.
    Stack::pad(lines, 26, 0, 0, 0); // under the row's text, past its symbol
    Text* message = makeFailureLine(QStringLiteral("terminal error"), box);
    message->setText(m_failure->page ? noBrowserLead : m_failure->message);
    // makeFailureLine() hides the line explicitly, so showing the box alone would not bring it up.
    message->setVisible(true);
    lines->addWidget(message);
    if (m_failure->page) {
        auto* field = new QLineEdit(m_failure->page->toString(), box);
        field->setObjectName(QStringLiteral("page address"));
        field->setReadOnly(true);
        // A long address then shows its start rather than its end.
        field->setCursorPosition(0);
        field->setFont(Fonts::system(11));
        field->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255, 255, 255, 0.08); color: white; "
                                            "border: none; border-radius: 4px; padding: 3px 6px; "
                                            "selection-background-color: #0a84ff; selection-color: white; }"));
        lines->addWidget(field);
    }
    section->content()->insertWidget(section->content()->indexOf(row) + 1, box);
    m_failureBox = box;
}

// After a browser failure this includes the address, though the line on screen has the lead alone.
QString SetupStep::terminalError() const
{
    return m_failure ? m_failure->message : QString();
}

QString SetupStep::failedRow() const
{
    return m_failure ? m_failure->row : QString();
}

// Null after a terminal failure as well, since that box has no field.
QLineEdit* SetupStep::pageField() const
{
    return m_failureBox ? m_failureBox->findChild<QLineEdit*>() : nullptr;
}

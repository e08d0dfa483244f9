/*
 * Turns what the fixer knows about a push into one labelled button. state() reduces launches,
 * sessions, errors and copied prompts to a single State; title(), symbol() and build() turn that
 * State into widgets, while tooltip() reads the fixer directly. The constructor and setPush() both
 * end in refresh(), which replaces the body when the State differs from the one shown. Nothing
 * here listens to the fixer, so refresh() has to be called after its data changes.
 */
#include "pr_tabs/FixButton.h"

#include "cifix/CIFixer.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PipelineSpinner.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

// The order of the tests is the priority: a launch hides a session, a session hides an error, and
// an error hides a copied prompt. A push found in both errors() and promptCopied() therefore gives
// retry, not promptCopied.
FixButton::State FixButton::state(const CIFixer& fixer, const GitHubPush& push)
{
    if (fixer.launching().contains(push.id))
        return State::starting;
    if (const auto session = fixer.session(push)) {
        switch (session->status) {
        case AgentSession::Status::working:
            return State::investigating;
        case AgentSession::Status::waiting:
            return State::needsYou;
        case AgentSession::Status::yourTurn:
            return State::yourTurn;
        case AgentSession::Status::idle:
            return State::openFix;
        }
    }
    if (fixer.errors().contains(push.id))
        return State::retry;
    return fixer.promptCopied().contains(push.id) ? State::promptCopied : State::fix;
}

QString FixButton::title(State state)
{
    switch (state) {
    case State::starting:
        return QStringLiteral("Starting\u2026");
    case State::investigating:
        return QStringLiteral("Investigating\u2026");
    case State::needsYou:
        return QStringLiteral("\u270b Needs you");
    case State::yourTurn:
        return QStringLiteral("Your turn");
    case State::openFix:
        return QStringLiteral("Open fix");
    case State::retry:
        return QStringLiteral("Retry fix");
    case State::fix:
        return QStringLiteral("Fix");
    case State::promptCopied:
        return QStringLiteral("Prompt copied");
    }
    return {};
}

// build() handles the two spinner states before it asks here, so at that call nullopt comes up
// just for needsYou, whose hand is part of the title text.
std::optional<QString> FixButton::symbol(State state)
{
    switch (state) {
    case State::starting:
    case State::investigating:
    case State::needsYou:
        return std::nullopt;
    case State::yourTurn:
        return QStringLiteral("arrow.uturn.left");
    case State::openFix:
        return QStringLiteral("terminal");
    case State::retry:
        return QStringLiteral("exclamationmark.triangle.fill");
    case State::fix:
        return QStringLiteral("wand.and.stars");
    case State::promptCopied:
        return QStringLiteral("doc.on.clipboard");
    }
    return std::nullopt;
}

QString FixButton::tooltip(const CIFixer& fixer, const GitHubPush& push)
{
    // first() must not be called on an empty list, so a push without runs gives an empty branch
    // name.
    const QString branch = push.runs.isEmpty() ? QString() : push.runs.first().branch;
    if (fixer.errors().contains(push.id))
        return QStringLiteral("Couldn't start the fix: ") + fixer.errors().value(push.id);
    if (fixer.session(push))
        return QStringLiteral("Go to the agent fixing this");
    if (fixer.promptCopied().contains(push.id))
        return QStringLiteral("The worktree is open in your terminal and the fix prompt is on the clipboard: paste it"
                              " into your agent");
    // With no agent to start, a click prepares the worktree and the prompt instead, and the text
    // has to say so.
    if (!fixer.agent())
        return QStringLiteral("Opens a new worktree of ") + branch
            + QStringLiteral(" in your terminal and copies a prompt for your agent to fix the failure");
    return fixer.buttonTitle() + QStringLiteral(": start it in a new worktree of ") + branch
        + QStringLiteral(" to investigate and fix the failure");
}

// The push is copied, but the fixer is kept by reference and the clock as a plain pointer, so both
// must outlive the button.
FixButton::FixButton(CIFixer& fixer, const GitHubPush& push, QWidget* parent, const Clock* clock)
    : PlainButton(parent)
    , m_fixer(fixer)
    , m_push(push)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("fix"));
    setHoverFill(SystemColor::white(0.08), SystemColor::white(0.18));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The layout has to exist before refresh() below, because build() adds the body to layout().
    Stack::h(this, 0);
    // The fixer decides whether a click goes to the session or starts a fix.
    setAction([this] { m_fixer.fix(m_push); });
    // Passed as a function, not a finished list, so that the entries can reflect the candidates
    // and the chosen agent of the moment.
    RightClickMenu::attach(this, [this] { return FixAgentMenu::items(m_fixer); });
    refresh();
}

void FixButton::setPush(const GitHubPush& push)
{
    m_push = push;
    refresh();
}

void FixButton::refresh()
{
    const State now = state(m_fixer, m_push);
    // Tooltip and enabled state are set before the early return because the tooltip can change
    // while the State doesn't: a second failure with another message is still retry.
    setToolTip(tooltip(m_fixer, m_push));
    // Disabled while the launch runs, so a second click can't ask for the same fix again.
    setEnabled(now != State::starting);
    // m_state starts as fix, so the test of m_body is what makes the first call build even when
    // the State is fix. Returning here also leaves a running spinner in place instead of replacing
    // it at every refresh.
    if (m_body && now == m_state)
        return;
    m_state = now;
    // Deleting the widget also takes it out of the layout; on the first call the pointer is null
    // and this does nothing.
    delete m_body;
    build();
}

// Expects refresh() to have set m_state and deleted the old body, otherwise two bodies would sit
// side by side in the layout.
void FixButton::build()
{
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto* row = Stack::h(m_body, 4);
    Stack::pad(row, 8, 4, 8, 4);
    // Orange for a session waiting on the user; only the triangle otherwise.
    const QColor text = m_state == State::needsYou ? SystemColor::orange() : SystemColor::primary();
    if (m_state == State::starting)
        row->addWidget(new ProgressSpinner(10, m_body), 0, Qt::AlignVCenter);
    else if (m_state == State::investigating)
        row->addWidget(new PipelineSpinner(9, m_body, m_clock), 0, Qt::AlignVCenter);
    else if (const auto name = symbol(m_state))
        row->addWidget(new SymbolView(*name, 10, m_state == State::retry ? SystemColor::orange() : text,
                           Symbol::Weight::semibold, m_body),
            0, Qt::AlignVCenter);
    auto* label = Text::label(title(m_state), 10, Fonts::Weight::semibold, text, m_body);
    label->setObjectName(QStringLiteral("title"));
    row->addWidget(label, 0, Qt::AlignVCenter);
    // A child added to a parent that is already visible starts hidden, so the rebuilt body is
    // shown explicitly.
    m_body->show();
}

namespace FixAgentMenu {

// With no agent or a single one there is nothing to choose and the list stays empty. With two or
// more it holds one submenu with a toggle per agent.
QList<MenuItem> items(CIFixer& fixer)
{
    const QList<CIFixer::Agent> agents = fixer.candidates();
    if (agents.size() < 2)
        return {};
    const auto current = fixer.agent();
    QList<MenuItem> entries;
    for (const CIFixer::Agent& agent : agents) {
        const QString id = agent.id();
        // The id is captured by value because the entry runs long after this loop has ended; the
        // fixer is captured by reference and must outlive the menu. Switching the current agent
        // off is ignored, so a choice can be replaced here but not cleared.
        entries.append(MenuItem::toggle(agent.title(), current && current->id() == id, [&fixer, id](bool on) {
            if (on)
                fixer.setChosenAgentID(id);
        }));
    }
    return {MenuItem::submenu(QStringLiteral("Fix with"), entries)};
}

} // namespace FixAgentMenu

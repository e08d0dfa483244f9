/*
 * Decides which single view fills the Agents tab and swaps it when the sessions, the bridge, the
 * screenshots or the notch change. rebuild() takes a snapshot as Inputs, main() picks a kind from
 * it, and the matching show method either updates the view on screen or builds one and hands it to
 * present(). m_main, m_shown and m_identity together say what is on screen, and they must change
 * together. Clicks and menus change the notch or the models, and the view follows from their
 * signals. Replaced views go through retire(), which delays their deletion.
 */
#include "agents_tab/AgentsView.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents_tab/AgentRow.h"
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsNotch.h"
#include "agents_tab/ApprovalCard.h"
#include "agents_tab/NewAgentView.h"
#include "agents_tab/QuestionCard.h"
#include "agents_tab/SessionDetailView.h"
#include "desk/Screenshots.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "settings/Settings.h"
#include "ui/Animations.h"
#include "ui/Fonts.h"
#include "ui/KeyedList.h"
#include "ui/Palette.h"
#include "ui/SetupPrompt.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>

#include <utility>

namespace {

qsizetype pendingShots(const Screenshots* screenshots)
{
    // Without a screenshots model the count is 0, so main() never picks the screenshots view and
    // its picker functions are not called.
    return screenshots ? screenshots->shots().size() : 0;
}

// Gives back a copy, so callers can keep the session while the model's list changes. No id and an
// id that is no longer listed give the same result: none.
std::optional<AgentSession> listed(const QList<AgentSession>& sessions, const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    for (const auto& s : sessions)
        if (s.id == *id)
            return s;
    return std::nullopt;
}

QWidget* emptyState(QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("empty"));
    auto* column = Stack::v(view, 8);
    column->addStretch(1);
    column->addWidget(
        new SymbolView(QStringLiteral("sparkles"), 24, SystemColor::secondary(), Symbol::Weight::regular, view), 0,
        Qt::AlignHCenter);
    auto* text = new Text(QStringLiteral("No Claude Code or Codex sessions running"), view);
    text->setFont(Fonts::system(12, Fonts::Weight::medium));
    text->setColor(SystemColor::secondary());
    text->setFixedToNaturalSize(true);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

} // namespace

AgentsView::Main AgentsView::main(const Inputs& in)
{
    // The order of these tests is the priority. With one approval waiting while the user composes,
    // the approval shows; once it is decided, the notch still says composing and the composer is
    // next.
    if (in.approvals > 0)
        return Main::approval;
    if (in.questions > 0)
        return Main::question;
    if (in.shots > 0)
        return Main::screenshots;
    if (in.composing)
        return Main::composer;
    // A page that is ending its session stays until the end reports back, so a
    // failure can be shown where it was asked for.
    if (in.hasDetail && in.detailEnding)
        return Main::page;
    // Tested before an ordinary page: with no sessions at all, a page id still held by the notch
    // leads to the setup or empty view.
    if (!in.hasSessions)
        return in.setupNeeded ? Main::setup : Main::empty;
    // A page whose session has left the list falls through to the list, although the notch still
    // holds its id.
    if (in.hasDetail && in.detailListed)
        return Main::page;
    return Main::list;
}

bool AgentsView::footerVisible(const Inputs& in)
{
    // An approval alone keeps the footer, even over a page or the composer. One approval plus one
    // question hides it, though the approval is what shows.
    return in.questions == 0 && in.shots == 0 && (in.approvals > 0 || (!in.hasDetail && !in.composing));
}

bool AgentsView::setupNeeded(const DevEnvironment& environment)
{
    // Before the first detection the environment is empty: nothing to ask for yet.
    if (environment == DevEnvironment {})
        return false;
    // One supported tool with a known path is enough. A tool that was found but is not supported
    // does not count.
    for (const auto& tool : environment.agents)
        if (tool.supported && tool.path && !tool.path->isEmpty())
            return false;
    return true;
}

bool AgentsView::offersBriefs(bool briefsChosen, const QList<AgentSession>& sessions)
{
    if (briefsChosen)
        return false;
    // Codex sessions alone do not bring up the offer; at least one Claude session must be listed.
    for (const auto& s : sessions)
        if (s.tool == AgentSession::Tool::claude)
            return true;
    return false;
}

AgentsView::AgentsView(AgentsNotch& notch, Agents& agents, AgentBridge& bridge, Services services, QWidget* parent)
    : QWidget(parent)
    , m_notch(notch)
    , m_agents(agents)
    , m_bridge(bridge)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("tab-Agents"));
    // Checked in debug builds only. The picker functions are required just when there is a
    // screenshots model; raiseNote is not listed because menu() tests it before use.
    Q_ASSERT_X(m_services.environment && m_services.settings && m_services.focus && m_services.openSetup
            && m_services.workspace
            && (!m_services.screenshots || (m_services.screenshotPicker && m_services.pickerSessions)),
        "AgentsView", "the tab's services are required");

    m_column = Stack::v(this, 8);
    // The callbacks below go to the models and the notch, which outlive every
    // tab view: the notch's panels, and the views in them, go first.
    m_footer = new AgentsFooter(
        m_bridge, [this] { return m_services.environment().hasClaude(); },
        [notch = &m_notch] { notch->setComposingAgent(true); }, this);
    // The footer enters the column first; present() later inserts each view at index 0, which
    // keeps the footer below it.
    m_column->addWidget(m_footer);

    // Only what the tab shows; however many of these come in one turn, it rebuilds once.
    m_rebuild.follow(&m_notch, &AgentsNotch::pageChanged);
    m_rebuild.follow(&m_notch, &AgentsNotch::composingChanged);
    m_rebuild.follow(&m_agents, &Agents::sessionsChanged);
    m_rebuild.follow(&m_bridge, &AgentBridge::approvalsChanged);
    m_rebuild.follow(&m_bridge, &AgentBridge::questionsChanged);
    if (Screenshots* shots = m_services.screenshots)
        m_rebuild.follow(shots, &Screenshots::shotsChanged);
    // The briefs offer goes once the user answered it, here or elsewhere.
    m_rebuild.follow(m_services.settings, &Settings::aiBriefsChosenChanged);
    // Gives the tab its first view now instead of waiting for a signal. It comes after the footer
    // and the column are made, since rebuild() uses both.
    refresh();
}

void AgentsView::toolsChanged()
{
    // No signal followed here tells of a change in the installed tools, so each part that depends
    // on them is told by hand: an open composer, the footer, and the choice between the setup and
    // empty views.
    for (NewAgentView* composer : findChildren<NewAgentView*>())
        composer->model().loadAgents();
    m_footer->refresh();
    m_rebuild.request();
}

void AgentsView::refresh()
{
    // A hosted view may report editing while it is built, which comes back here.
    m_rebuild.now();
}

AgentsView::Inputs AgentsView::inputs() const
{
    Inputs in;
    in.approvals = m_bridge.approvals().size();
    in.questions = m_bridge.questions().size();
    in.shots = pendingShots(m_services.screenshots);
    in.composing = m_notch.isComposingAgent();
    in.hasSessions = !m_agents.sessions().isEmpty();
    // main() reads this only when there are no sessions, so the environment is not looked at
    // otherwise.
    in.setupNeeded = !in.hasSessions && setupNeeded(m_services.environment());
    const auto& detail = m_notch.detailSessionID();
    // These two differ once a session ends: the notch still has an id, but the list has no session
    // for it.
    in.hasDetail = detail.has_value();
    in.detailListed = listed(m_agents.sessions(), detail).has_value();
    // Only the page on screen can say that it is ending. If a prompt has taken its place,
    // detailEnding stays false and endSession() takes care of going back.
    if (detail && m_shown == Main::page && m_identity == *detail) {
        if (auto* page = qobject_cast<SessionDetailView*>(m_main.data()))
            in.detailEnding = page->isEnding();
    }
    return in;
}

void AgentsView::rebuild()
{
    // One snapshot serves both the view and the footer, so the two cannot disagree within a
    // rebuild.
    const Inputs in = inputs();
    switch (main(in)) {
    case Main::approval:
        showApproval(in);
        break;
    case Main::question:
        showQuestion(in);
        break;
    case Main::screenshots:
        showScreenshots();
        break;
    case Main::composer:
        showComposer();
        break;
    case Main::setup:
        showSetup();
        break;
    case Main::empty:
        if (m_shown != Main::empty || !m_main)
            present(Main::empty, {}, emptyState(this));
        break;
    case Main::page:
        showPage();
        break;
    case Main::list:
        showList();
        break;
    }
    m_footer->setVisible(footerVisible(in));
}

bool AgentsView::showing(Main kind, const QString& identity) const
{
    // Kinds that exist once use an empty identity, while prompts and pages use an id, so the next
    // approval gets a new card. The test of m_main makes a view that was deleted elsewhere count
    // as not showing.
    return m_shown == kind && m_identity == identity && m_main;
}

void AgentsView::showApproval(const Inputs& in)
{
    const AgentBridge::Approval approval = m_bridge.approvals().first();
    // Everything waiting behind this card: two approvals and one question give 2 + 1 - 1 = 2.
    const int queued = int(in.approvals + in.questions - 1);
    const QString identity = approval.id.toString();
    // The same approval keeps its card and only the count changes, so a rebuild for some other
    // reason does not replace what the user is about to click.
    if (showing(Main::approval, identity)) {
        if (auto* card = qobject_cast<ApprovalCard*>(m_main.data()))
            card->setQueued(queued);
        return;
    }
    auto* card = new ApprovalCard(
        approval, queued,
        [bridge = &m_bridge, approval](AgentBridge::Decision decision) { bridge->decide(approval, decision, true); },
        this);
    present(Main::approval, identity, card);
}

void AgentsView::showQuestion(const Inputs& in)
{
    const AgentBridge::Question question = m_bridge.questions().first();
    // Approvals need no counting here: main() picks a question only when none are waiting.
    const int queued = int(in.questions - 1);
    const QString identity = question.id.toString();
    // Keeping the card also keeps an answer the user has half entered.
    if (showing(Main::question, identity)) {
        if (auto* card = qobject_cast<QuestionCard*>(m_main.data()))
            card->setQueued(queued);
        return;
    }
    auto* card = new QuestionCard(
        question, queued,
        [bridge = &m_bridge, question](
            const std::optional<QuestionCard::Answers>& answers) { bridge->answer(question, answers, true); },
        editing(), this);
    present(Main::question, identity, card);
}

void AgentsView::showScreenshots()
{
    // The picker stays up and is only handed the current sessions.
    if (showing(Main::screenshots, {})) {
        m_services.pickerSessions(m_main.data(), m_agents.sessions());
        return;
    }
    const auto thenCollapse = [notch = &m_notch] { notch->collapse(); };
    present(Main::screenshots, {}, m_services.screenshotPicker(m_agents.sessions(), thenCollapse, editing(), this));
}

void AgentsView::showComposer()
{
    // Left alone on purpose: sessions change while the user fills in the form, and a new composer
    // would lose what was entered.
    if (showing(Main::composer, {}))
        return;
    AgentsNotch* notch = &m_notch;
    NewAgentView::Callbacks callbacks;
    callbacks.onClose = [notch] { notch->setComposingAgent(false); };
    callbacks.onLaunched = [notch] {
        // Composing is switched off as well as the notch closed; otherwise the composer would be
        // back the next time the notch opens.
        notch->setComposingAgent(false);
        notch->collapse();
    };
    callbacks.onEditing = editing();
    present(Main::composer, {},
        new NewAgentView(
            {m_services.settings, m_services.environment, m_services.clock, m_services.workspace, m_services.program},
            m_services.chooseFolder, callbacks, this));
}

void AgentsView::showSetup()
{
    if (showing(Main::setup, {}))
        return;
    present(Main::setup, {},
        new SetupPrompt(QStringLiteral("No Claude Code or Codex found"),
            QStringLiteral("Install one to follow and launch agents from the notch."), QStringLiteral("Set up agents"),
            m_services.openSetup, this));
}

void AgentsView::showPage()
{
    // The id is there: main() answers page only when the notch has one.
    const QString id = *m_notch.detailSessionID();
    const auto session = listed(m_agents.sessions(), id);
    if (showing(Main::page, id)) {
        // A page that is ending may have lost its session from the list. It then keeps the last
        // state it was given, so there is still a page to report a failure on.
        auto* page = qobject_cast<SessionDetailView*>(m_main.data());
        if (page && session && !(page->session() == *session))
            page->setSession(*session);
        return;
    }
    // An ending page is always the one shown, so a new page has its session.
    if (!session)
        return;
    SessionDetailView::Callbacks callbacks;
    callbacks.onBack = [this] { back(); };
    // Looks the session up at the click, so it opens in its current state; once it has left the
    // list, the click does nothing.
    callbacks.onOpen = [this, id] {
        if (const auto s = listed(m_agents.sessions(), id))
            open(*s);
    };
    callbacks.onEditing = editing();
    callbacks.openLink = [workspace = m_services.workspace](const QUrl& url) { workspace->openURL(url); };
    // Ending uses the listed session when there is one and otherwise the one the page was built
    // with, so a request is passed on even if the session has just left the list.
    callbacks.onEnd = [this, built = *session](SessionDetailView::EndCompletion done) {
        endSession(listed(m_agents.sessions(), built.id).value_or(built), done);
    };
    // The confirmation flag is read only here, when the page is built; changing it later does not
    // affect a page already on screen.
    present(
        Main::page, id, new SessionDetailView(*session, m_notch.confirmEndOnOpen(), callbacks, this, m_services.page));
}

void AgentsView::showList()
{
    if (!showing(Main::list, {})) {
        KeyedList* list = makeList();
        present(Main::list, {}, list);
        // Set after present(), which clears m_list along with the old view.
        m_list = list;
    }
    const QList<AgentSession>& sessions = m_agents.sessions();
    const bool offer = offersBriefs(m_services.settings->aiBriefsChosen(), sessions);
    // The offer is compared with what is already there, so repeated rebuilds neither stack cards
    // nor remake the one being read.
    if (offer && !m_offer) {
        m_offer = new BriefsOffer([settings = m_services.settings](bool on) { settings->setAiBriefs(on); });
        m_list->setHeader(m_offer);
    } else if (!offer && m_offer) {
        // Taken off the list before it is retired, so the list does not hold on to a widget about
        // to be deleted. The exchange clears m_offer, which lets a later rebuild make a new one.
        m_list->setHeader(nullptr);
        retire(std::exchange(m_offer, nullptr));
    }
    QStringList keys;
    keys.reserve(sessions.size());
    for (const auto& s : sessions)
        keys.append(s.id);
    // A session's row stays while it is listed, so hover and an open menu survive a publish.
    m_list->setKeys(keys);
}

void AgentsView::present(Main kind, const QString& identity, QWidget* widget)
{
    // The old view goes while m_main still names it; the fields below then move to the new one
    // together.
    if (m_main)
        retire(m_main);
    // The list's parts go with it.
    m_list = nullptr;
    m_offer = nullptr;
    m_main = widget;
    m_shown = kind;
    m_identity = identity;
    // Index 0 puts it above the footer, and the stretch of 1 gives it the height the footer
    // leaves.
    m_column->insertWidget(0, widget, 1);
    widget->show();
    // Prompts come in on the slower spring, mode changes on the quicker one.
    switch (kind) {
    case Main::approval:
    case Main::question:
        Transition::enter(widget, Transition::Edge::top, 0.35, 0.85);
        break;
    case Main::composer:
        Transition::enter(widget, Transition::Edge::bottom, 0.22, 0.85);
        break;
    // Page and list come in from opposite edges, so opening a session and going back move in
    // opposite directions.
    case Main::page:
        Transition::enter(widget, Transition::Edge::trailing, 0.22, 0.85);
        break;
    case Main::list:
        Transition::enter(widget, Transition::Edge::leading, 0.22, 0.85);
        break;
    case Main::screenshots:
        Transition::enter(widget, Transition::Edge::none, 0.22, 0.85);
        break;
    case Main::setup:
    case Main::empty:
        break;
    }
}

void AgentsView::retire(QWidget* widget)
{
    // A field inside gives up the keyboard now, so its view reports the end of editing.
    if (QWidget* focus = QApplication::focusWidget(); focus && widget->isAncestorOf(focus))
        focus->clearFocus();
    // Deleted later: the old view may be the one whose click brought us here.
    widget->hide();
    // Leaves the layout now, because the deletion waits for the event loop. A widget without a
    // parent, or whose parent has no layout, skips this step.
    if (widget->parentWidget() && widget->parentWidget()->layout())
        widget->parentWidget()->layout()->removeWidget(widget);
    widget->deleteLater();
}

KeyedList* AgentsView::makeList()
{
    KeyedList::Rows rows;
    rows.make = [this](const QString& id, QWidget* parent) -> QWidget* {
        // The key may outlive its session. The list then gets an empty widget instead of a null
        // one, and rows() leaves it out because it is no AgentRow.
        const auto session = listed(m_agents.sessions(), id);
        return session ? makeRow(*session, parent) : new QWidget(parent);
    };
    rows.update = [this](const QString& id, QWidget* widget) {
        auto* row = qobject_cast<AgentRow*>(widget);
        const auto session = listed(m_agents.sessions(), id);
        if (row && session)
            row->setSession(*session); // in place: hover and an open menu survive a publish
    };
    auto* list = new KeyedList(std::move(rows), this);
    list->setObjectName(QStringLiteral("sessions"));
    list->setSpacing(2);
    return list;
}

QList<AgentRow*> AgentsView::rows() const
{
    QList<AgentRow*> out;
    if (!m_list)
        return out;
    for (const QString& id : m_list->madeKeys())
        if (auto* row = qobject_cast<AgentRow*>(m_list->widget(id)))
            out.append(row);
    return out;
}

AgentRow* AgentsView::makeRow(const AgentSession& session, QWidget* parent)
{
    // The row's session changes in place: its click and menu read the row's current one.
    // Both live in the row, so the row is there whenever they run.
    auto* row = new AgentRow(session, {}, parent);
    // Set after construction, because the action needs the row itself. The modifier keys are read
    // at the moment of the click.
    row->setAction(
        [this, row] { clickRow(row->session(), QApplication::keyboardModifiers().testFlag(Qt::ControlModifier)); });
    RightClickMenu::attach(row, [this, row] { return menu(row->session()); });
    return row;
}

QList<MenuItem> AgentsView::menu(const AgentSession& session)
{
    const bool codex = session.tool == AgentSession::Tool::codex;
    AgentsNotch* notch = &m_notch;
    // The entries capture copies of the id and session, since the reference passed in is the row's
    // own, which may change while the menu is open.
    const QString id = session.id;
    QList<MenuItem> items {
        MenuItem::action(QStringLiteral("Open"), [notch, id] { notch->setDetailSessionID(id); }),
        // The menu opens on a row of this view and goes with it.
        MenuItem::action(codex ? QStringLiteral("Open in Codex") : QStringLiteral("Go to Terminal"),
            [this, session] { open(session); }),
    };
    // Where the terminal's window cannot come forward (Wayland), the menu says so.
    if (m_services.raiseNote) {
        if (const auto note = m_services.raiseNote(session))
            items << MenuItem::note(*note);
    }
    items << MenuItem::divider()
          // The page asks before anything is ended.
          << MenuItem::destructiveAction(
                 codex ? QStringLiteral("Hide Thread\u2026") : QStringLiteral("End Session\u2026"), [notch, id] {
                     // The flag goes first: the page reads it once, when it is built, and setting
                     // the id is what asks for the page.
                     notch->setConfirmEndOnOpen(true);
                     notch->setDetailSessionID(id);
                 });
    return items;
}

void AgentsView::clickRow(const AgentSession& session, bool controlHeld)
{
    if (controlHeld)
        open(session);
    else
        m_notch.setDetailSessionID(session.id);
}

void AgentsView::open(const AgentSession& session)
{
    // Control-click, the menu entry and the page's open button all end here, so each of them
    // acknowledges the session, brings it forward and closes the notch.
    m_agents.acknowledge(session.id);
    m_services.focus(session);
    m_notch.collapse();
}

std::function<void(bool)> AgentsView::editing() const
{
    // Also called as a hosted view goes, after this view's own members.
    return [notch = &m_notch](bool on) { notch->setEditing(on); };
}

void AgentsView::back()
{
    m_notch.setDetailSessionID(std::nullopt);
    // Without this, the next page opened by a plain click would also start with its end
    // confirmation.
    m_notch.setConfirmEndOnOpen(false);
}

void AgentsView::endSession(const AgentSession& session, Agents::EndCompletion completion)
{
    // No error text means that the session ended. If an approval replaced the page meanwhile, the
    // notch still holds this id and back() clears it; if the user has moved to another session,
    // the ids differ and that page stays. On failure nothing is changed here, and the page gets
    // the text through its completion.
    m_agents.end(session,
        Dispatch::handBack<std::optional<QString>>(
            this, [this, id = session.id, completion](const std::optional<QString>& error) {
                if (completion)
                    completion(error);
                // The page goes back by itself; when something pre-empted it meanwhile, do it for it.
                if (!error && m_notch.detailSessionID() == id)
                    back();
            }));
}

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
#include "agents_tab/AgentsNotch.h"
#include "desk/ScreenshotPickerView.h"
#include "desk/Screenshots.h"
#include "onboarding/SetupPrompt.h"
#include "platform/Workspace.h"
#include "settings/Settings.h"
#include "ui/Animations.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QApplication>
#include <QScrollArea>

#include <utility>

namespace {

qsizetype pendingShots(const Screenshots* screenshots)
{
    return screenshots ? screenshots->shots().size() : 0;
}

std::optional<Agents::Session> listed(const QList<Agents::Session>& sessions, const std::optional<QString>& id)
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
    if (!in.hasSessions)
        return in.setupNeeded ? Main::setup : Main::empty;
    if (in.hasDetail && in.detailListed)
        return Main::page;
    return Main::list;
}

bool AgentsView::footerVisible(const Inputs& in)
{
    return in.questions == 0 && in.shots == 0 && (in.approvals > 0 || (!in.hasDetail && !in.composing));
}

bool AgentsView::setupNeeded(const DevEnvironment& environment)
{
    // Before the first detection the environment is empty: nothing to ask for yet.
    if (environment == DevEnvironment {})
        return false;
    for (const auto& tool : environment.agents)
        if (tool.supported && tool.path && !tool.path->isEmpty())
            return false;
    return true;
}

bool AgentsView::offersBriefs(bool briefsChosen, const QList<Agents::Session>& sessions)
{
    if (briefsChosen)
        return false;
    for (const auto& s : sessions)
        if (s.tool == Agents::Tool::claude)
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
    Q_ASSERT_X(m_services.environment && m_services.settings && m_services.focus && m_services.openSetup
            && m_services.workspace,
        "AgentsView", "the tab's services are required");

    m_column = Stack::v(this, 8);
    m_footer = new AgentsFooter(
        m_bridge,
        [c = QPointer<AgentsNotch>(&m_notch)] {
            if (c)
                c->setComposingAgent(true);
        },
        this);
    m_column->addWidget(m_footer);

    connect(&m_notch, &AgentsNotch::changed, this, &AgentsView::refresh);
    connect(&m_agents, &Agents::changed, this, &AgentsView::refresh);
    connect(&m_bridge, &AgentBridge::changed, this, &AgentsView::refresh);
    // The offer shows whether or not the notch forwards the model's changes.
    if (Screenshots* shots = m_services.screenshots)
        connect(shots, &Screenshots::changed, this, &AgentsView::refresh);
    // The briefs offer goes once the user answered it, here or elsewhere.
    connect(m_services.settings, &Settings::aiBriefsChosenChanged, this, &AgentsView::refresh);
    refresh();
}

AgentsView::~AgentsView()
{
    // Hosted views report on their way out (a question card stops editing); the
    // controller still hears it, but nothing rebuilds this view any more.
    disconnect(&m_notch, nullptr, this, nullptr);
    disconnect(&m_agents, nullptr, this, nullptr);
    disconnect(&m_bridge, nullptr, this, nullptr);
    if (Screenshots* shots = m_services.screenshots)
        disconnect(shots, nullptr, this, nullptr);
    disconnect(m_services.settings, nullptr, this, nullptr);
    m_updating = true;
}

void AgentsView::refresh()
{
    // A hosted view may report editing while it is built, which comes back here.
    if (m_updating) {
        m_again = true;
        return;
    }
    m_updating = true;
    do {
        m_again = false;
        rebuild();
    } while (m_again);
    m_updating = false;
}

AgentsView::Inputs AgentsView::inputs() const
{
    Inputs in;
    in.approvals = m_bridge.approvals().size();
    in.questions = m_bridge.questions().size();
    in.shots = pendingShots(m_services.screenshots);
    in.composing = m_notch.isComposingAgent();
    in.hasSessions = !m_agents.sessions().isEmpty();
    in.setupNeeded = !in.hasSessions && setupNeeded(m_services.environment());
    const auto& detail = m_notch.detailSessionID();
    in.hasDetail = detail.has_value();
    in.detailListed = listed(m_agents.sessions(), detail).has_value();
    if (detail && m_shown == Main::page && m_identity == *detail) {
        if (auto* page = qobject_cast<SessionDetailView*>(m_main.data()))
            in.detailEnding = page->isEnding();
    }
    return in;
}

void AgentsView::rebuild()
{
    const Inputs in = inputs();
    const Main kind = main(in);
    const auto editing = this->editing();

    switch (kind) {
    case Main::approval: {
        const AgentBridge::Approval approval = m_bridge.approvals().first();
        const int queued = int(in.approvals + in.questions - 1);
        const QString identity = approval.id.toString();
        if (m_shown != kind || m_identity != identity || !m_main) {
            auto* card = new ApprovalCard(
                approval, queued,
                [b = QPointer<AgentBridge>(&m_bridge), approval](AgentBridge::Decision decision) {
                    if (b)
                        b->decide(approval, decision, true);
                },
                this);
            present(kind, identity, card);
        } else if (auto* card = qobject_cast<ApprovalCard*>(m_main.data())) {
            card->setQueued(queued);
        }
        break;
    }
    case Main::question: {
        const AgentBridge::Question question = m_bridge.questions().first();
        const int queued = int(in.questions - 1);
        const QString identity = question.id.toString();
        if (m_shown != kind || m_identity != identity || !m_main) {
            auto* card = new QuestionCard(
                question, queued,
                [b = QPointer<AgentBridge>(&m_bridge), question](const std::optional<QuestionCard::Answers>& answers) {
                    if (b)
                        b->answer(question, answers, true);
                },
                editing, this);
            present(kind, identity, card);
        } else if (auto* card = qobject_cast<QuestionCard*>(m_main.data())) {
            card->setQueued(queued);
        }
        break;
    }
    case Main::screenshots:
        if (m_shown != kind || !m_main) {
            Screenshots* shots = m_services.screenshots;
            const QPointer<AgentsNotch> c(&m_notch);
            const QPointer<Screenshots> model(shots);
            const auto thenCollapse = [c] {
                if (c)
                    c->collapse();
            };
            ScreenshotPicker::Callbacks callbacks;
            callbacks.send = [model, thenCollapse](const Agents::Session& session, const QString& prompt) {
                if (model)
                    model->send(session, prompt);
                thenCollapse();
            };
            callbacks.remove = [model, thenCollapse](const Screenshots::Shot& shot) {
                if (!model)
                    return;
                model->remove(shot);
                if (model->shots().isEmpty())
                    thenCollapse();
            };
            callbacks.copy = [model, thenCollapse] {
                if (model)
                    model->copy();
                thenCollapse();
            };
            callbacks.keep = [model, thenCollapse] {
                if (model)
                    model->dismiss();
                thenCollapse();
            };
            callbacks.deleteFiles = [model, thenCollapse] {
                if (model)
                    model->deleteFiles();
                thenCollapse();
            };
            callbacks.onEditing = editing;
            // The notch already opens on every screenshot.
            const bool isPreview = m_services.settings->notchScreenshotPreview();
            present(kind, {}, new ScreenshotPicker(*shots, m_agents.sessions(), callbacks, isPreview, this));
        } else if (auto* picker = qobject_cast<ScreenshotPicker*>(m_main.data())) {
            picker->setSessions(m_agents.sessions());
        }
        break;
    case Main::composer:
        if (m_shown != kind || !m_main) {
            const QPointer<AgentsNotch> c(&m_notch);
            NewAgentView::Callbacks callbacks;
            callbacks.onClose = [c] {
                if (c)
                    c->setComposingAgent(false);
            };
            callbacks.onLaunched = [c] {
                if (!c)
                    return;
                c->setComposingAgent(false);
                c->collapse();
            };
            callbacks.onEditing = editing;
            present(kind, {},
                new NewAgentView({m_services.settings, m_services.environment, m_services.clock, m_services.workspace},
                    callbacks, this));
        }
        break;
    case Main::setup:
        if (m_shown != kind || !m_main) {
            present(kind, {},
                new SetupPrompt(QStringLiteral("No Claude Code or Codex found"),
                    QStringLiteral("Install one to follow and launch agents from the notch."),
                    QStringLiteral("Set up agents"), m_services.openSetup, this));
        }
        break;
    case Main::empty:
        if (m_shown != kind || !m_main) {
            present(kind, {}, emptyState(this));
        }
        break;
    case Main::page: {
        const QString id = *m_notch.detailSessionID();
        const auto session = listed(m_agents.sessions(), id);
        if (m_shown != kind || m_identity != id || !m_main) {
            // An ending page is always the one shown, so a new page has its session.
            if (!session)
                break;
            SessionDetailView::Callbacks callbacks;
            callbacks.onBack = [this] { back(); };
            callbacks.onOpen = [this, id] {
                if (const auto s = listed(m_agents.sessions(), id))
                    open(*s);
            };
            callbacks.onEditing = editing;
            callbacks.openLink = [workspace = m_services.workspace](const QUrl& url) { workspace->openURL(url); };
            callbacks.onEnd = [this, built = *session](SessionDetailView::EndCompletion done) {
                endSession(listed(m_agents.sessions(), built.id).value_or(built), done);
            };
            present(kind, id,
                new SessionDetailView(*session, m_notch.confirmEndOnOpen(), callbacks, this, m_services.page));
        } else if (auto* page = qobject_cast<SessionDetailView*>(m_main.data()); page && session) {
            if (!(page->session() == *session))
                page->setSession(*session);
        }
        break;
    }
    case Main::list:
        if (m_shown != kind || !m_main) {
            QVBoxLayout* column = nullptr;
            QWidget* list = makeList(column);
            present(kind, {}, list);
            m_listColumn = column;
        }
        updateList();
        break;
    }

    m_footer->setVisible(footerVisible(in));
}

void AgentsView::present(Main kind, const QString& identity, QWidget* widget)
{
    if (m_main)
        retire(m_main);
    // The list's parts go with it.
    m_listColumn = nullptr;
    m_offer = nullptr;
    m_rows.clear();
    m_main = widget;
    m_shown = kind;
    m_identity = identity;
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
    if (widget->parentWidget() && widget->parentWidget()->layout())
        widget->parentWidget()->layout()->removeWidget(widget);
    widget->deleteLater();
}

QWidget* AgentsView::makeList(QVBoxLayout*& column)
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sessions"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget;
    column = Stack::v(body, 2);
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

void AgentsView::updateList()
{
    QWidget* body = m_listColumn->parentWidget();
    const QList<Agents::Session>& sessions = m_agents.sessions();

    const bool offer = offersBriefs(m_services.settings->aiBriefsChosen(), sessions);
    if (offer && !m_offer)
        m_offer = new BriefsOffer([settings = m_services.settings](bool on) { settings->setAiBriefs(on); }, body);
    else if (!offer && m_offer)
        retire(std::exchange(m_offer, nullptr));

    // A session's row stays while it is listed, so hover and an open menu survive a publish.
    QList<AgentRow*> rows;
    QList<AgentRow*> old = m_rows;
    for (const auto& s : sessions) {
        AgentRow* row = nullptr;
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (old[i]->session().id == s.id) {
                row = old.takeAt(i);
                break;
            }
        }
        if (row)
            row->setSession(s); // in place: hover and an open menu survive a publish
        rows << (row ? row : makeRow(s));
    }
    for (AgentRow* row : old)
        retire(row);
    if (rows == m_rows && m_listColumn->count() == rows.size() + (m_offer ? 1 : 0) + 1)
        return;
    m_rows = rows;

    while (QLayoutItem* item = m_listColumn->takeAt(0))
        delete item;
    if (m_offer)
        m_listColumn->addWidget(m_offer);
    for (AgentRow* row : m_rows)
        m_listColumn->addWidget(row);
    m_listColumn->addStretch(1);
    if (m_offer)
        m_offer->show();
    for (AgentRow* row : m_rows)
        row->show();
}

AgentRow* AgentsView::makeRow(const Agents::Session& session)
{
    // The row's session changes in place: its click and menu read the row's current one.
    auto* row = new AgentRow(session, {}, m_listColumn->parentWidget());
    const QPointer<AgentRow> live(row);
    row->setAction([this, live] {
        if (live)
            clickRow(live->session(), QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    RightClickMenu::attach(row, [this, live] { return live ? menu(live->session()) : QList<MenuItem> {}; });
    return row;
}

QList<MenuItem> AgentsView::menu(const Agents::Session& session)
{
    const bool codex = session.tool == Agents::Tool::codex;
    const QPointer<AgentsNotch> c(&m_notch);
    const QString id = session.id;
    QList<MenuItem> items {
        MenuItem::action(QStringLiteral("Open"),
            [c, id] {
                if (c)
                    c->setDetailSessionID(id);
            }),
        MenuItem::action(codex ? QStringLiteral("Open in Codex") : QStringLiteral("Go to Terminal"),
            [self = QPointer<AgentsView>(this), session] {
                if (self)
                    self->open(session);
            }),
    };
    // Where the terminal's window cannot come forward (Wayland), the menu says so.
    if (m_services.raiseNote) {
        if (const auto note = m_services.raiseNote(session))
            items << MenuItem::note(*note);
    }
    items << MenuItem::divider()
          // The page asks before anything is ended.
          << MenuItem::destructiveAction(
                 codex ? QStringLiteral("Hide Thread\u2026") : QStringLiteral("End Session\u2026"), [c, id] {
                     if (!c)
                         return;
                     c->setConfirmEndOnOpen(true);
                     c->setDetailSessionID(id);
                 });
    return items;
}

void AgentsView::clickRow(const Agents::Session& session, bool controlHeld)
{
    if (controlHeld)
        open(session);
    else
        m_notch.setDetailSessionID(session.id);
}

void AgentsView::open(const Agents::Session& session)
{
    m_agents.acknowledge(session.id);
    m_services.focus(session);
    m_notch.collapse();
}

std::function<void(bool)> AgentsView::editing() const
{
    return [c = QPointer<AgentsNotch>(&m_notch)](bool on) {
        if (c)
            c->setEditing(on);
    };
}

void AgentsView::back()
{
    m_notch.setDetailSessionID(std::nullopt);
    m_notch.setConfirmEndOnOpen(false);
}

void AgentsView::endSession(const Agents::Session& session, Agents::EndCompletion completion)
{
    const QPointer<AgentsView> self(this);
    m_agents.end(session, [self, id = session.id, completion](const std::optional<QString>& error) {
        if (completion)
            completion(error);
        // The page goes back by itself; when something pre-empted it meanwhile, do it for it.
        if (!error && self && self->m_notch.detailSessionID() == id)
            self->back();
    });
}

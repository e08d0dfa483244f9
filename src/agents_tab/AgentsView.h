#pragma once

#include "agents/Agents.h"
#include "agents_tab/SessionActivity.h"
#include "platform/ProgramEnvironment.h"
#include "terminals/DevEnvironment.h"
#include "ui/OncePerTurn.h"
#include "ui/RightClickMenu.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AgentBridge;
class AgentRow;
class AgentsFooter;
class AgentsNotch;
class BriefsOffer;
class Clock;
class KeyedList;
class QVBoxLayout;
class Screenshots;
class Settings;
class Workspace;

// The Agents tab: one main view, picked from the hook bridge, the session
// registry and the notch controller's flags, and the footer under it. It holds
// no model state: every choice follows from those objects and every action is
// forwarded to them.
class AgentsView final : public QWidget
{
    Q_OBJECT
public:
    enum class Main { approval, question, screenshots, composer, setup, empty, page, list };

    // What picks the main view and the footer.
    struct Inputs
    {
        qsizetype approvals = 0;
        qsizetype questions = 0;
        qsizetype shots = 0;
        bool composing = false;
        bool hasSessions = false;
        bool setupNeeded = false;
        bool hasDetail = false; // detailSessionID is set
        bool detailListed = false; // ... and names a listed session
        bool detailEnding = false; // ... and its page is ending it
    };
    static Main main(const Inputs& in);
    static bool footerVisible(const Inputs& in);
    // No usable agent tool found, once a detection has completed.
    static bool setupNeeded(const DevEnvironment& environment);
    static bool offersBriefs(bool briefsChosen, const QList<AgentSession>& sessions);

    // What the tab reads and calls besides its models. All but `page` are required.
    struct Services
    {
        std::function<DevEnvironment()> environment; // the installed-tools check
        // The briefs offer's question and answer, the screenshot preview and the
        // composer's last choices.
        Settings* settings = nullptr;
        std::function<void(const AgentSession&)> focus; // brings a session's terminal or app forward
        // Closes the notch and opens the set-up of the agent tools.
        std::function<void()> openSetup;
        // What session pages read; the real services when none.
        std::optional<SessionActivity::Services> page;
        // The screenshots on offer, shown in the picker; none: never an offer.
        Screenshots* screenshots = nullptr;
        // Required with `screenshots`: the picker on the listed sessions, whose
        // choices end with `done`; and a shown picker given the sessions anew.
        std::function<QWidget*(const QList<AgentSession>& sessions, std::function<void()> done,
            std::function<void(bool)> editing, QWidget* parent)>
            screenshotPicker;
        std::function<void(QWidget* picker, const QList<AgentSession>& sessions)> pickerSessions;
        // Why a session's terminal window cannot be brought forward, if so (Wayland).
        std::function<std::optional<QString>(const AgentSession&)> raiseNote;
        // The new-agent composer's clock.
        const Clock* clock = nullptr;
        // The new-agent composer's "Choose folder…" panel; none: it does nothing.
        std::function<std::optional<QUrl>(QWidget* parent, const QString& startFolder)> chooseFolder;
        // Opens links in agents' replies; finds the terminals a new agent can start in.
        Workspace* workspace = nullptr;
        // What the program was started with: the home folder, where the
        // composer's "Choose folder…" starts, and what its launches read.
        ProgramEnvironment program;
    };

    AgentsView(AgentsNotch& notch, Agents& agents, AgentBridge& bridge, Services services, QWidget* parent = nullptr);

    Main shown() const { return m_shown; }
    QWidget* mainView() const { return m_main; }
    AgentsFooter* footer() const { return m_footer; }
    // The session list's rows that are made, in list order.
    QList<AgentRow*> rows() const;
    BriefsOffer* briefsOffer() const { return m_offer; }

    // The context menu of a session's row.
    QList<MenuItem> menu(const AgentSession& session);
    // A row click: with Control held, the open action; otherwise the session's page.
    void clickRow(const AgentSession& session, bool controlHeld);
    // Acknowledges the session, brings its terminal or Codex forward and closes the notch.
    void open(const AgentSession& session);

    // Times the tab was rebuilt (tests).
    int rebuildCount() const { return m_rebuild.runs(); }

public Q_SLOTS:
    // Re-reads every observed object and updates what is shown, now.
    void refresh();
    // The installed-tools check found something new: the composer's agents and
    // the set-up prompt follow.
    void toolsChanged();

private:
    Inputs inputs() const;
    void rebuild();
    bool showing(Main kind, const QString& identity) const;
    void showApproval(const Inputs& in);
    void showQuestion(const Inputs& in);
    void showScreenshots();
    void showComposer();
    void showSetup();
    void showPage();
    void showList();
    void present(Main kind, const QString& identity, QWidget* widget);
    void retire(QWidget* widget);
    KeyedList* makeList();
    AgentRow* makeRow(const AgentSession& session, QWidget* parent);
    std::function<void(bool)> editing() const;
    void endSession(const AgentSession& session, Agents::EndCompletion completion);
    void back();

    AgentsNotch& m_notch;
    Agents& m_agents;
    AgentBridge& m_bridge;
    Services m_services;

    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_main;
    Main m_shown = Main::list;
    QString m_identity;
    AgentsFooter* m_footer = nullptr;

    // The session list's parts while it is the main view.
    KeyedList* m_list = nullptr;
    BriefsOffer* m_offer = nullptr;

    // Gone with the members, before the base deletes the hosted views: what they
    // report on their way out rebuilds nothing.
    OncePerTurn m_rebuild {[this] { rebuild(); }};
};

#pragma once

#include "agents/ClaudeHooks.h"
#include "agents/HookServer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Clock;
namespace Dispatch {
class SerialQueue;
}
class SecureStore;
class UserDefaults;
struct ProgramEnvironment;

// The hook bridge: permission prompts and questions that Claude Code's hooks hold
// open until the user answers. Lives for the whole run. Main thread only.
class AgentBridge final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<AgentBridge::Approval> approvals READ approvals NOTIFY approvalsChanged)
    Q_PROPERTY(QList<AgentBridge::Question> questions READ questions NOTIFY questionsChanged)
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY hookStateChanged)
public:
    // Seconds a held prompt or question waits before it goes back to the terminal.
    static constexpr int kExpirySeconds = 280;
    static constexpr int kAnswerCheckIntervalMs = 1500;

    struct Approval
    {
        QUuid id;
        QString sessionID;
        QString cwd;
        QString tool;
        QString subject;
        QString detail; // tool input "description"; empty when none
        QDateTime received;
        bool canAlwaysAllow = false;
        std::optional<QString> transcriptPath;
        QString inputKey; // canonical JSON of the tool input
        bool operator==(const Approval& o) const { return id == o.id; }
    };

    struct Question
    {
        struct Option
        {
            QString label;
            QString description;
            bool operator==(const Option&) const = default;
        };
        struct Item
        {
            QString question;
            QString header;
            QList<Option> options;
            bool multiSelect = false;
            bool operator==(const Item&) const = default;
        };
        QUuid id;
        QString sessionID;
        QString cwd;
        QDateTime received;
        QList<Item> items;
        bool operator==(const Question& o) const { return id == o.id; }
    };

    enum class Decision { allow, alwaysAllow, deny, terminal };

    struct LastMessage
    {
        QString text;
        QDateTime date;
        bool operator==(const LastMessage&) const = default;
    };
    struct Waiting
    {
        QString reason;
        QDateTime since;
        bool operator==(const Waiting&) const = default;
    };

    // What the bridge asks of the rest of the application.
    struct Services
    {
        // Asked for every permission and question call; false or none answers it at once.
        std::function<bool()> canPresentApprovals;
        // Brings the terminal of a process to the front ("Ask in Terminal"). Required
        // once a card can hand a prompt back to the terminal.
        std::function<void(qint32 pid)> focusProcess;
        // The home folder whose Claude Code profiles get the hook entries.
        QString home;
    };

    // `folder` holds the hook socket and the token file; it must be private to
    // the user. Empty: there is none (`error` says why), and no server listens.
    AgentBridge(QString folder, SecureStore& store, UserDefaults& defaults, Clock& clock, Services services = {},
        QObject* parent = nullptr);
    ~AgentBridge() override;

    // The file names in the folder.
    static constexpr const char* kSocketName = "hooks.sock";
    static constexpr const char* kTokenFileName = "hook-token";

    // The folder of the application's hook socket: the user's private runtime
    // folder, as the environment the program was started with names it; empty
    // when there is none.
    static QString applicationFolder(const ProgramEnvironment& environment);

    const QList<Approval>& approvals() const { return m_approvals; }
    const QList<Question>& questions() const { return m_questions; }
    // By Claude Code's own session id.
    const QHash<QString, LastMessage>& lastMessages() const { return m_lastMessages; }
    const QHash<QString, Waiting>& waiting() const { return m_waiting; }
    bool isInstalled() const { return m_isInstalled; }
    // The last failure to show: the hook server, or a settings update.
    const std::optional<QString>& error() const { return m_error; }

    HookServer& server() const { return *m_server; }
    const QString& hookToken() const { return m_token; }
    // What the hook commands call.
    const ClaudeHooks::Endpoint& endpoint() const { return m_endpoint; }

    // Writes the hook entries into every Claude Code profile; with no profile
    // folder yet it writes nothing and says so. Settings files are read and
    // written off the main thread; isInstalled and error follow when that is done.
    void connect();
    // Removes them again.
    void disconnect();
    // A settings update (start-up repair, connect, disconnect) is still running.
    bool isUpdatingSettings() const { return m_settingsJobs > 0; }
    using QObject::connect;
    using QObject::disconnect;

    void decide(const Approval& approval, Decision decision, bool focus = true);
    // Without answers the question goes back to the terminal.
    void answer(const Question& question, const std::optional<QMap<QString, QString>>& answers, bool focus = true);

    // Whether a permission or question call may become a card now.
    bool canPresentApprovals() const { return m_services.canPresentApprovals && m_services.canPresentApprovals(); }

    // Shorter timers for tests: the terminal-answer check and the expiry sweep.
    void setTimingForTesting(int answerCheckMs, int expirySweepMs);
    // The terminal-answer watch runs (only while approvals are pending).
    bool isWatchingTerminal() const { return m_answerWatch != nullptr; }

Q_SIGNALS:
    // Each group's signal comes only when its value changed.
    void approvalsChanged();
    void questionsChanged();
    // The hook connection: isInstalled and error.
    void hookStateChanged();
    // What hooks said of sessions: waiting and lastMessages.
    void sessionStateChanged();
    // A settings update (connect, disconnect, the start-up repair) has ended,
    // whether or not it changed anything.
    void settingsUpdated();
    void approvalArrived(const AgentBridge::Approval& approval);
    void questionArrived(const AgentBridge::Question& question);

private:
    struct Responder
    {
        HookServer::Respond respond;
        std::optional<QJsonArray> grants; // what Always Allow sends under "updatedPermissions"
    };
    struct QuestionResponder
    {
        HookServer::Respond respond;
        QJsonValue raw;
    };

    void handle(
        const HookServer::Request& request, const HookServer::Respond& respond, const HookServer::OnClose& onClose);
    void handlePermission(const QString& sessionID, const QJsonObject& body, const HookServer::Respond& respond,
        const HookServer::OnClose& onClose);
    void handleQuestion(const QString& sessionID, const QJsonObject& body, const HookServer::Respond& respond,
        const HookServer::OnClose& onClose);
    void handleNotification(const QString& sessionID, const QJsonObject& body);
    void handleStop(const QString& sessionID, const QJsonObject& body);

    enum class Group { approvals = 1, questions = 2, hookState = 4, sessionState = 8 };
    Q_DECLARE_FLAGS(Groups, Group)
    // Sends each group's signal.
    void publish(Groups groups);

    void remove(const Approval& approval);
    void removeQuestion(const Question& question);
    void focusSession(const QString& sessionID);
    // Runs `work` (settings files) on the settings queue, then `done` with its result here.
    void updateSettings(std::function<std::optional<QString>()> work, bool clearErrorOnSuccess);
    void setError(const std::optional<QString>& error);
    void scheduleExpiry(const QUuid& id, const QDateTime& received);
    void sweepExpired();

    void watchForTerminalAnswers();
    void checkAnsweredInTerminal();

    Clock& m_clock;
    Services m_services;
    QString m_token;
    ClaudeHooks::Endpoint m_endpoint;
    std::unique_ptr<Dispatch::SerialQueue> m_settingsQueue;
    int m_settingsJobs = 0;
    QList<Approval> m_approvals;
    QList<Question> m_questions;
    QHash<QString, LastMessage> m_lastMessages;
    QHash<QString, Waiting> m_waiting;
    // A permission prompt's reason that arrived while its card showed, by session.
    QHash<QString, QString> m_heldReasons;
    bool m_isInstalled = false;
    std::optional<QString> m_error;
    std::optional<QString> m_serverError;
    std::unique_ptr<HookServer> m_server;
    QHash<QUuid, Responder> m_responders;
    QHash<QUuid, QuestionResponder> m_questionResponders;
    QHash<QUuid, QDateTime> m_expiry; // deadlines, read from m_clock
    QTimer m_expirySweep;
    QTimer* m_answerWatch = nullptr;
    int m_answerCheckMs = kAnswerCheckIntervalMs;
    bool m_checkingTranscripts = false;
};

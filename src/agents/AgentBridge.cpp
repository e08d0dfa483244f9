/*
 * Holds permission prompts and questions that arrive as hook calls on a local socket, shows them
 * as cards, and replies once the user decides. A held call lives in parallel containers under one
 * fresh id: the card in a list, its reply function in a responder map, its deadline in m_expiry.
 * decide() and answer() take the responder out before replying, and remove() and removeQuestion()
 * clear the rest, sending an empty reply if the call is still held. Expiry, a closed connection, a
 * stopped session and an answer found in the transcript all end in those two removals. Settings
 * files are handled apart, on a queue whose results return to this object.
 */
#include "agents/AgentBridge.h"

#include "agents/ClaudeHooks.h"
#include "agents/ClaudeSessionLocator.h"
#include "agents/HookReplies.h"
#include "agents/HookToken.h"
#include "agents/TerminalAnswerCheck.h"
#include "platform/Clock.h"
#include "platform/Descriptors.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ProgramEnvironment.h"
#include "platform/SecureStore.h"
#include "platform/UnixSocket.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace {

// handle() compares these with the whole request path, so a trailing slash or another case counts
// as an unknown hook.
const QString kPermission = QStringLiteral("/claude/permission");
const QString kQuestion = QStringLiteral("/claude/question");
const QString kNotification = QStringLiteral("/claude/notification");
const QString kStop = QStringLiteral("/claude/stop");

// A missing key and a value of another type both give the fallback, but an empty string is kept:
// for "tool_name", the number 5 gives "Tool" while "" stays "".
QString stringOr(const QJsonObject& o, const QString& key, const QString& fallback)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

// Keeps absent and empty apart, which stringOr() with an empty fallback cannot do.
std::optional<QString> optionalString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// A failure becomes an empty string, which the constructor takes to mean that no server may
// listen. The cause goes to the log here because the return value cannot carry it.
QString AgentBridge::applicationFolder(const ProgramEnvironment& environment)
{
    const auto folder = UnixSocket::privateFolder(environment.runtimeFolder, environment.dataHome);
    if (!folder) {
        Log::system(QStringLiteral("Quorbel hook server: ") + folder.error().message);
        return QString();
    }
    return *folder;
}

AgentBridge::AgentBridge(
    QString folder, SecureStore& store, UserDefaults& defaults, Clock& clock, Services services, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_services(std::move(services))
    , m_settingsQueue(std::make_unique<Dispatch::SerialQueue>(QStringLiteral("app.quorbel.hook-settings")))
{
    // Stays false unless HookToken::get sets it. The start-up settings job passes it on, so that
    // entries holding a replaced token are rewritten.
    bool tokenMade = false;
    m_token = HookToken::get(store, defaults, &tokenMade);
    // Only configured here; scheduleExpiry() starts it with the first held call. At this interval
    // a card may outlive its deadline by about a second.
    m_expirySweep.setInterval(1000);
    QObject::connect(&m_expirySweep, &QTimer::timeout, this, &AgentBridge::sweepExpired);

    // An empty folder must leave both paths empty. Joining it anyway would give "/hooks.sock" in
    // the root folder, and the tests for an empty socketPath in connect() and the start-up job
    // would no longer work.
    m_endpoint.socketPath = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kSocketName);
    m_endpoint.tokenFile = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kTokenFileName);

    // The server is ours and calls these only while it lives.
    m_server = std::make_unique<HookServer>(
        m_token,
        [this](const HookServer::Request& request, HookServer::Respond respond, HookServer::OnClose onClose) {
            handle(request, respond, onClose);
        },
        &HookReplies::immediateReply, m_endpoint.socketPath,
        HookServer::Reports {[this](const QString& message) {
                                 // The server's message is kept a second time in m_serverError
                                 // because a failed settings update may later overwrite m_error.
                                 m_serverError = message;
                                 setError(message);
                             },
            [this] {
                // Compared before the reset: the shown error is cleared only if it is still the
                // server's own. A settings failure that has replaced it stays visible.
                const bool shown = m_error == m_serverError;
                m_serverError.reset();
                if (shown)
                    setError(std::nullopt);
            }});
    // The limit in force now: raised at start where the system allows it.
    m_server->setLimits(HookServer::Limits::forDescriptors(Descriptors::limit()));
    if (folder.isEmpty()) {
        const QString message
            = QStringLiteral("Hook server: there is no folder only you can enter for its socket (see the log)");
        // Both fields are set directly, not through setError(), since nobody can be connected to
        // the signals during construction.
        m_serverError = message;
        m_error = message;
    } else {
        // The commands read the token from this file: the server writes it before it listens.
        m_server->setTokenFile(m_endpoint.tokenFile);
        m_server->start();
    }

    // Entries of an older form are repaired, and all of them rewritten when the
    // token had to be replaced, so no call meets a refusal. Off the main thread:
    // settings files are other programs' files.
    const ClaudeHooks::Endpoint endpoint = m_endpoint;
    updateSettings(
        [endpoint, tokenMade, home = m_services.home]() -> std::optional<QString> {
            if (!endpoint.socketPath.isEmpty()) {
                ClaudeHooks::repairIfOutdated(home, endpoint, tokenMade);
            } else if (!ClaudeHooks::installedProfiles(home).isEmpty()) {
                // Entries of another run call a socket in a folder that is not private now:
                // whoever makes a socket there would hear the calls and could answer them.
                Log::system(QStringLiteral("Quorbel hook server: removing the hook entries, since no folder only "
                                           "you can enter holds the hook socket"));
                ClaudeHooks::uninstall(home);
            }
            return std::nullopt; // only what is installed is read
        },
        false);
}

// Members are destroyed in reverse order of declaration, which would take the responder maps
// before m_server. Resetting it here lets the server close while everything its callbacks could
// touch still exists.
AgentBridge::~AgentBridge()
{
    // Pending calls die with the bridge; closing the server ends their connections.
    m_server.reset();
}

// The new interval goes to a running watch and is also stored, because the watch timer is made
// anew whenever approvals return after a pause.
void AgentBridge::setTimingForTesting(int answerCheckMs, int expirySweepMs)
{
    m_answerCheckMs = answerCheckMs;
    if (m_answerWatch)
        m_answerWatch->setInterval(answerCheckMs);
    m_expirySweep.setInterval(expirySweepMs);
}

void AgentBridge::setError(const std::optional<QString>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    publish(Group::hookState);
}

// Signals go out in this fixed order whatever the order of the flags: approvals with sessionState
// is 1 | 8 = 9 and emits approvalsChanged, then sessionStateChanged. Direct slots run inside this
// call, so callers must finish changing the published state first.
void AgentBridge::publish(Groups groups)
{
    if (groups.testFlag(Group::approvals))
        Q_EMIT approvalsChanged();
    if (groups.testFlag(Group::questions))
        Q_EMIT questionsChanged();
    if (groups.testFlag(Group::hookState))
        Q_EMIT hookStateChanged();
    if (groups.testFlag(Group::sessionState))
        Q_EMIT sessionStateChanged();
}

// The error to show is chosen when the outcome arrives, not when the job is queued, so it takes
// account of server errors reported in between.
void AgentBridge::updateSettings(std::function<std::optional<QString>()> work, bool clearErrorOnSuccess)
{
    // A count and not a flag: with connect() and disconnect() queued together it goes 2, 1, 0, and
    // isUpdatingSettings() stays true until the second has ended.
    ++m_settingsJobs;
    using Outcome = std::pair<std::optional<QString>, bool>; // the failure, and whether entries are installed
    auto done = Dispatch::handBack<Outcome>(this, [this, clearErrorOnSuccess](const Outcome& outcome) {
        const auto& [failure, installed] = outcome;
        // Lowered before the signals below, so a slot that asks isUpdatingSettings() after the
        // last job gets false.
        --m_settingsJobs;
        std::optional<QString> error = m_error;
        if (failure)
            error = failure;
        else if (clearErrorOnSuccess)
            error = m_serverError; // a server that cannot listen stays visible
        // Published only on a change: the notch reads every change as a possible end of the approvals.
        if (error != m_error || installed != m_isInstalled) {
            m_error = error;
            m_isInstalled = installed;
            publish(Group::hookState);
        }
        Q_EMIT settingsUpdated();
    });
    // The installed state is read again after the work, even when that failed, so m_isInstalled
    // follows what the files hold and not what was asked for.
    m_settingsQueue->async([work = std::move(work), done = std::move(done), home = m_services.home] {
        std::optional<QString> failure = work();
        done(Outcome {std::move(failure), !ClaudeHooks::installedProfiles(home).isEmpty()});
    });
}

void AgentBridge::connect()
{
    if (m_endpoint.socketPath.isEmpty()) {
        // Puts the server's message back in view if a settings failure had replaced it. No job is
        // queued on this path, so settingsUpdated() does not follow.
        setError(m_serverError);
        return;
    }
    const ClaudeHooks::Endpoint endpoint = m_endpoint;
    updateSettings(
        [endpoint, home = m_services.home]() -> std::optional<QString> {
            // Claude Code never ran: its folders are its own to make.
            if (ClaudeHooks::profilesToConnect(home).isEmpty())
                return QStringLiteral("Couldn't update settings.json: Claude Code has no profile folder (~/.claude) "
                                      "yet. Start Claude Code once, then connect.");
            if (const auto failure = ClaudeHooks::install(home, endpoint))
                return QStringLiteral("Couldn't update settings.json: ") + failure->description();
            return std::nullopt;
        },
        true);
}

// Needs no socket path, so entries can be removed even when no server listens. Success leaves an
// earlier error in place, as the last argument is false.
void AgentBridge::disconnect()
{
    updateSettings(
        [home = m_services.home]() -> std::optional<QString> {
            if (const auto failure = ClaudeHooks::uninstall(home))
                return failure->description();
            return std::nullopt;
        },
        false);
}

void AgentBridge::handle(
    const HookServer::Request& request, const HookServer::Respond& respond, const HookServer::OnClose& onClose)
{
    // A missing id becomes the empty string, and such calls then share one session key.
    const QString sessionID = stringOr(request.body, QStringLiteral("session_id"), QString());
    if (request.path == kPermission) {
        handlePermission(sessionID, request.body, respond, onClose);
    } else if (request.path == kQuestion) {
        handleQuestion(sessionID, request.body, respond, onClose);
    } else if (request.path == kNotification) {
        // Replied to before the handler runs, here and for a stop, so the hook does not wait for
        // the slots that the handler's signals call.
        respond({});
        handleNotification(sessionID, request.body);
    } else if (request.path == kStop) {
        respond({});
        handleStop(sessionID, request.body);
    } else {
        respond(QJsonObject {{QStringLiteral("error"), QStringLiteral("unknown hook")}});
    }
}

void AgentBridge::handlePermission(const QString& sessionID, const QJsonObject& body,
    const HookServer::Respond& respond, const HookServer::OnClose& onClose)
{
    // An empty reply decides nothing and leaves the prompt to the terminal, as Decision::terminal
    // does. The mere presence of "agent_id" is enough, whatever its value.
    if (body.contains(QStringLiteral("agent_id")) || !canPresentApprovals()) {
        respond({});
        return;
    }
    const QJsonValue inputValue = body.value(QStringLiteral("tool_input"));
    const QJsonObject input = inputValue.isObject() ? inputValue.toObject() : QJsonObject {};
    const QString tool = stringOr(body, QStringLiteral("tool_name"), QStringLiteral("Tool"));
    if (tool == QLatin1String("AskUserQuestion")) {
        respond({}); // the question arrives on its own path
        return;
    }
    // Without grants the card has canAlwaysAllow false. They are kept with the responder, not the
    // card, because only decide() needs them.
    const std::optional<QJsonArray> grants
        = HookReplies::alwaysAllowUpdates(body.value(QStringLiteral("permission_suggestions")));

    Approval approval;
    // The id is made here and not taken from the call, so two identical requests become two cards
    // with separate replies.
    approval.id = QUuid::createUuid();
    approval.sessionID = sessionID;
    approval.cwd = stringOr(body, QStringLiteral("cwd"), QString());
    approval.tool = tool;
    approval.subject = HookReplies::subject(tool, input);
    approval.detail = stringOr(input, QStringLiteral("description"), QString());
    approval.received = m_clock.now();
    approval.canAlwaysAllow = grants.has_value();
    approval.transcriptPath = optionalString(body, QStringLiteral("transcript_path"));
    approval.inputKey = HookReplies::inputKey(input);

    // The responder and the card are stored before any signal goes out, so a slot that decides at
    // once finds both.
    m_responders.insert(approval.id, {respond, grants});
    m_approvals.append(approval);
    // The card now stands for the wait, so the session's older waiting entry goes. The count tells
    // whether there was one, and so whether sessionState changed too.
    const bool wasWaiting = m_waiting.remove(sessionID) > 0;
    watchForTerminalAnswers();
    scheduleExpiry(approval.id, approval.received);
    // Runs when the caller hangs up. If the card has already been decided, remove() finds nothing
    // under its id and sends no reply or signal.
    onClose(Dispatch::handBack(this, [this, approval] { remove(approval); }));
    publish(wasWaiting ? Groups(Group::approvals) | Group::sessionState : Groups(Group::approvals));
    Q_EMIT approvalArrived(approval);
}

void AgentBridge::handleQuestion(const QString& sessionID, const QJsonObject& body, const HookServer::Respond& respond,
    const HookServer::OnClose& onClose)
{
    const QJsonValue inputValue = body.value(QStringLiteral("tool_input"));
    const QJsonObject input = inputValue.isObject() ? inputValue.toObject() : QJsonObject {};
    const QList<Question::Item> items = HookReplies::questionItems(input);
    // The parsed items fill the card, while the untouched "questions" value is needed to build the
    // reply, so both must be there before the call is held.
    if (body.contains(QStringLiteral("agent_id")) || !canPresentApprovals() || items.isEmpty()
        || !input.contains(QStringLiteral("questions"))) {
        respond({});
        return;
    }
    Question question;
    question.id = QUuid::createUuid();
    question.sessionID = sessionID;
    question.cwd = stringOr(body, QStringLiteral("cwd"), QString());
    question.items = items;
    question.received = m_clock.now();

    m_questionResponders.insert(question.id, {respond, input.value(QStringLiteral("questions"))});
    m_questions.append(question);
    const bool wasWaiting = m_waiting.remove(sessionID) > 0;
    // Questions have a deadline but no transcript watch: apart from an answer, they end by expiry,
    // a closed connection or a stopped session.
    scheduleExpiry(question.id, question.received);
    onClose(Dispatch::handBack(this, [this, question] { removeQuestion(question); }));
    publish(wasWaiting ? Groups(Group::questions) | Group::sessionState : Groups(Group::questions));
    Q_EMIT questionArrived(question);
}

void AgentBridge::handleNotification(const QString& sessionID, const QJsonObject& body)
{
    const auto type = optionalString(body, QStringLiteral("notification_type"));
    const auto message = optionalString(body, QStringLiteral("message"));
    if (!type)
        return;
    QString reason;
    if (*type == QLatin1String("permission_prompt")) {
        reason = message.value_or(QStringLiteral("Needs permission"));
        // Only approvals of the same session count here; a question card does not hold the reason
        // back.
        const bool cardShowing = std::any_of(
            m_approvals.begin(), m_approvals.end(), [&](const Approval& a) { return a.sessionID == sessionID; });
        if (cardShowing) {
            // Claude Code says it only once: kept for when the card goes back to the terminal.
            m_heldReasons.insert(sessionID, reason);
            return;
        }
    } else if (*type == QLatin1String("agent_needs_input") || *type == QLatin1String("elicitation_dialog")
        || *type == QLatin1String("elicitation_url_dialog")) {
        reason = message.value_or(QStringLiteral("Waiting for your answer"));
    } else {
        return;
    }
    const Waiting waiting {reason, m_clock.now()};
    // The time is part of the comparison, so the same text one second later is still a change and
    // moves "since" forward.
    if (const auto it = m_waiting.constFind(sessionID); it != m_waiting.constEnd() && *it == waiting)
        return;
    m_waiting.insert(sessionID, waiting);
    publish(Group::sessionState);
}

void AgentBridge::handleStop(const QString& sessionID, const QJsonObject& body)
{
    bool published = false;
    const auto last = optionalString(body, QStringLiteral("last_assistant_message"));
    // An empty or missing text leaves the session's earlier message in place.
    if (last && !last->isEmpty()) {
        m_lastMessages.insert(sessionID, LastMessage {*last, m_clock.now()});
        published = true;
    }
    // The removal stands on the left of || so that it runs even when published is already true;
    // the other way round, the short circuit would leave the waiting entry behind.
    published = m_waiting.remove(sessionID) > 0 || published;
    if (published)
        publish(Group::sessionState);
    // Each removal below announces itself.
    const QList<Approval> approvals = m_approvals;
    // Walks a copy because remove() takes elements out of m_approvals. A call still held gets its
    // empty reply there.
    for (const Approval& a : approvals)
        if (a.sessionID == sessionID)
            remove(a);
    const QList<Question> questions = m_questions;
    for (const Question& q : questions)
        if (q.sessionID == sessionID)
            removeQuestion(q);
}

void AgentBridge::decide(const Approval& approval, Decision decision, bool focus)
{
    const auto it = m_responders.find(approval.id);
    // The call has already been replied to, so only leftovers are cleared and the decision has no
    // effect.
    if (it == m_responders.end()) {
        remove(approval);
        return;
    }
    // Copied and erased before respond() is called, so that code reached from the reply cannot
    // find the responder and answer a second time.
    const Responder responder = *it;
    m_responders.erase(it);
    QJsonObject reply;
    switch (decision) {
    case Decision::allow:
        reply = HookReplies::permissionOutput({{QStringLiteral("behavior"), QStringLiteral("allow")}});
        break;
    case Decision::alwaysAllow: {
        QJsonObject d {{QStringLiteral("behavior"), QStringLiteral("allow")}};
        // Without grants, Always Allow sends the same reply as a plain allow.
        if (responder.grants)
            d.insert(QStringLiteral("updatedPermissions"), *responder.grants);
        reply = HookReplies::permissionOutput(d);
        break;
    }
    case Decision::deny:
        reply = HookReplies::permissionOutput({{QStringLiteral("behavior"), QStringLiteral("deny")},
            {QStringLiteral("message"), QStringLiteral("The user denied this from Quorbel.")}});
        break;
    case Decision::terminal:
        break;
    }
    responder.respond(reply);
    // Must come before remove() below, which drops the held reason together with the session's
    // last card.
    if (decision == Decision::terminal) {
        if (focus)
            focusSession(approval.sessionID);
        // The prompt waits in the terminal now, for the reason Claude Code gave while the card showed.
        if (const auto held = m_heldReasons.constFind(approval.sessionID); held != m_heldReasons.constEnd()) {
            m_waiting.insert(approval.sessionID, Waiting {*held, m_clock.now()});
            publish(Group::sessionState);
        }
    }
    remove(approval);
}

void AgentBridge::answer(const Question& question, const std::optional<QMap<QString, QString>>& answers, bool focus)
{
    const auto it = m_questionResponders.find(question.id);
    if (it == m_questionResponders.end()) {
        removeQuestion(question);
        return;
    }
    const QuestionResponder responder = *it;
    m_questionResponders.erase(it);
    // An empty map is still an answer and goes through answerOutput; only std::nullopt hands the
    // question back to the terminal.
    if (answers) {
        responder.respond(HookReplies::answerOutput(responder.raw, *answers));
    } else {
        responder.respond({});
        if (focus)
            focusSession(question.sessionID);
    }
    removeQuestion(question);
}

// A debug build stops here when the service is not wired, and a release build returns. If no
// process is found for the session, nothing is brought forward.
void AgentBridge::focusSession(const QString& sessionID)
{
    Q_ASSERT_X(m_services.focusProcess, "AgentBridge", "focusProcess is not wired");
    if (!m_services.focusProcess)
        return;
    if (const auto pid = ClaudeSessionLocator::pid(m_services.home, sessionID))
        m_services.focusProcess(*pid);
}

// May be called again for the same approval: each step looks the id up and does nothing when it is
// gone.
void AgentBridge::remove(const Approval& approval)
{
    m_expiry.remove(approval.id);
    if (const auto it = m_responders.find(approval.id); it != m_responders.end()) {
        const Responder responder = *it;
        m_responders.erase(it);
        responder.respond({});
    }
    const qsizetype removed = m_approvals.removeIf([&](const Approval& a) { return a.id == approval.id; });
    // The held reason belongs to the session, so it stays while another of its cards is open.
    if (std::none_of(m_approvals.begin(), m_approvals.end(),
            [&](const Approval& a) { return a.sessionID == approval.sessionID; }))
        m_heldReasons.remove(approval.sessionID);
    // Clearing the pointer makes isWatchingTerminal() false and lets the next approval create a
    // new timer; the old one is deleted later by the event loop.
    if (m_approvals.isEmpty() && m_answerWatch) {
        m_answerWatch->stop();
        m_answerWatch->deleteLater();
        m_answerWatch = nullptr;
    }
    // Approvals and questions share m_expiry, so the sweep stops only when neither kind has a
    // deadline left.
    if (m_expiry.isEmpty())
        m_expirySweep.stop();
    if (removed > 0)
        publish(Group::approvals);
}

void AgentBridge::removeQuestion(const Question& question)
{
    m_expiry.remove(question.id);
    if (const auto it = m_questionResponders.find(question.id); it != m_questionResponders.end()) {
        const QuestionResponder responder = *it;
        m_questionResponders.erase(it);
        responder.respond({});
    }
    const qsizetype removed = m_questions.removeIf([&](const Question& q) { return q.id == question.id; });
    if (m_expiry.isEmpty())
        m_expirySweep.stop();
    if (removed > 0)
        publish(Group::questions);
}

// A call received at 12:00:00 is due 280 seconds later, at 12:04:40. A running timer is not
// started again, since start() would begin its interval anew and frequent calls could put off the
// sweep indefinitely.
void AgentBridge::scheduleExpiry(const QUuid& id, const QDateTime& received)
{
    // Deadlines are read from the injected clock, so a sweep finds the ones due.
    m_expiry.insert(id, received.addSecs(kExpirySeconds));
    if (!m_expirySweep.isActive())
        m_expirySweep.start();
}

void AgentBridge::sweepExpired()
{
    const QDateTime now = m_clock.now();
    // Looks the deadline up afresh for each card, so one that a slot removed earlier in the same
    // sweep is no longer due. The deadline itself counts as expired.
    const auto due = [&](const QUuid& id) {
        const auto it = m_expiry.constFind(id);
        return it != m_expiry.constEnd() && now >= *it;
    };
    const QList<Approval> approvals = m_approvals;
    for (const Approval& a : approvals)
        if (due(a.id))
            decide(a, Decision::terminal, false);
    const QList<Question> questions = m_questions;
    for (const Question& q : questions)
        if (due(q.id))
            answer(q, std::nullopt, false);
}

void AgentBridge::watchForTerminalAnswers()
{
    // One timer serves all approvals, and a later one leaves its rhythm undisturbed.
    if (m_answerWatch)
        return;
    m_answerWatch = new QTimer(this);
    m_answerWatch->setInterval(m_answerCheckMs);
    QObject::connect(m_answerWatch, &QTimer::timeout, this, &AgentBridge::checkAnsweredInTerminal);
    m_answerWatch->start();
}

void AgentBridge::checkAnsweredInTerminal()
{
    if (m_checkingTranscripts)
        return; // the previous check is still reading
    QList<TerminalAnswerCheck::Job> jobs;
    // Approvals without a transcript path cannot be checked and wait for one of the other endings.
    for (const Approval& a : std::as_const(m_approvals))
        if (a.transcriptPath)
            jobs.append({a.id, *a.transcriptPath, a.tool, a.inputKey, a.received});
    // Returns before the flag is raised; no continuation would follow to lower it, and later
    // checks would be blocked.
    if (jobs.isEmpty())
        return;
    m_checkingTranscripts = true;
    Dispatch::then(Dispatch::run(Dispatch::utility(),
                       [jobs, home = m_services.home] { return TerminalAnswerCheck::run(home, jobs); }),
        this, [this](const QSet<QUuid>& answered) {
            m_checkingTranscripts = false;
            // Cards may have come or gone during the read, so ids are matched against the present
            // list. remove() is used and not decide(): the prompt was answered in the terminal, so
            // its held reason must not become a waiting state.
            const QList<Approval> approvals = m_approvals;
            for (const Approval& a : approvals)
                if (answered.contains(a.id))
                    remove(a);
        });
}

#pragma once

#include "agents/HookLimits.h"
#include "platform/SocketServer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The application's end of the hook protocol: a minimal HTTP/1.1 server on a
// Unix-domain socket in a folder only the user can enter, so no other user can
// hear or answer a hook call. Each connection carries one POST whose JSON body
// is handed, with a respond-once function and a watch-for-close function, to
// the handler on the main thread. All socket work runs on the server's own
// thread "app.sarnwick.hooks"; calls that need no decision are answered there
// without waiting for the main thread.
//
// When its socket file is removed, or its poll fails, while the application
// runs, the server says so in one log line and listens again on a new socket
// at the same path; while it cannot, the owner is told (Reports::onError), and
// again once it listens (Reports::onRecovered).
class HookServer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultRequestTimeoutMs = 10'000;
    // A connection that sends nothing for this long is closed: curl sends its
    // request at once, so only a stalled client waits that long.
    static constexpr int kDefaultIdleTimeoutMs = 2'000;
    // How often a server that lost its socket tries to listen again.
    static constexpr int kDefaultRetryMs = 2'000;
    static constexpr int kMaxUndispatched = HookLimits::kMaxUndispatched;
    static constexpr qint64 kMaxBufferedBytes = HookLimits::kMaxBufferedBytes;
    static constexpr int kListenBacklog = 1024;

    struct Request
    {
        QString path; // the request target as sent, query included
        QJsonObject body; // empty unless the body is a JSON object
    };
    // Answers the request with "200 OK"; only the first call counts. Any thread.
    using Respond = std::function<void(const QJsonObject&)>;
    // Arms a watch: the callback runs once on the main thread when the
    // connection ends (the client going away, or our own close after a reply).
    using OnClose = std::function<void(std::function<void()>)>;
    using Handler = std::function<void(const Request&, Respond, OnClose)>;

    // A reply the server sends at once on its own thread. `handOn` still gives
    // the request to the handler afterwards (its respond then does nothing).
    struct Immediate
    {
        QJsonObject reply;
        bool handOn = false;
    };
    // Runs on the server thread for every accepted request: must be
    // thread-safe. The body is parsed only when `body` is called, so a reply
    // decided by the path alone goes out before any of the body is read.
    using Body = std::function<const QJsonObject&()>;
    using Triage = std::function<std::optional<Immediate>(const QString& path, const Body& body)>;

    // What the owner is told on the main thread, both required: that the
    // listener cannot be created or fails, and that a server that had failed
    // listens again.
    struct Reports
    {
        std::function<void(const QString& message)> onError;
        std::function<void()> onRecovered;
    };

    // `triage` may answer requests on the server thread; none hands each on.
    HookServer(
        QString token, Handler handler, Triage triage, QString socketPath, Reports reports, QObject* parent = nullptr);
    ~HookServer() override;

    // The file the hook commands read the token header from: written before
    // the server listens, and again whenever it listens anew (before start()).
    void setTokenFile(QString path) { m_tokenFile = std::move(path); }

    // Starts listening; does nothing when already started or once it failed.
    void start();

    bool isListening() const;
    const QString& socketPath() const { return m_socketPath; }

    // How long a connection may take to deliver its whole request (before start()).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }
    // How long a connection may go without sending anything, and how often a
    // failed listener is tried again (before start()).
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    void setRetryInterval(int ms) { m_retryMs = ms; }

    using Limits = HookLimits;
    void setLimits(Limits limits) { m_limits = limits; } // before start()

    // The loop's wait, epoll_wait(2), for tests that make it fail (before start()).
    using Poll = SocketServer::Poll;
    void setPollForTesting(Poll poll) { m_poll = poll; }

    // What the server holds now, asked from its thread (not from the server thread
    // itself). When it returns, everything the server thread did before, such as
    // handing a request on to the main thread, has been done.
    struct Stats
    {
        int connections = 0;
        int undispatched = 0;
        qint64 buffered = 0;
        int refusedPeers = 0; // connections that sent data as another user, closed unread
        int cut = 0; // connections closed for going idle, or to make room for a new one
        int relistened = 0; // times the server listened anew after losing its socket
        int held = 0; // calls handed on and not yet answered
        int turnedAway = 0; // calls closed unanswered since the cap of held calls was reached
    };
    Stats stats() const;

    class Core;
    struct Link;

private:
    QString m_token;
    Handler m_handler;
    Reports m_reports;
    Triage m_triage;
    QString m_socketPath;
    QString m_tokenFile;
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    int m_idleTimeoutMs = kDefaultIdleTimeoutMs;
    int m_retryMs = kDefaultRetryMs;
    Limits m_limits;
    Poll m_poll = nullptr;
    bool m_started = false;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<Core> m_core; // once listening
};

#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// The application's end of the hook protocol: a minimal HTTP/1.1 server on a
// Unix-domain socket in a folder only the user can enter, so no other user can
// hear or answer a hook call. Each connection carries one POST whose JSON body
// is handed, with a respond-once function and a watch-for-close function, to
// the handler on the main thread. All socket work runs on the server's own
// thread "app.sarnwick.hooks"; calls that need no decision are answered there
// without waiting for the main thread.
class HookServer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultRequestTimeoutMs = 10'000;
    // Connections not yet handed on; more wait in the listen queue until one ends.
    static constexpr int kMaxUndispatched = 64;
    // Bytes those connections may hold together.
    static constexpr qint64 kMaxBufferedBytes = 32 * 1024 * 1024;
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
    // Runs on the server thread for every accepted request: must be thread-safe.
    using Triage = std::function<std::optional<Immediate>(const Request&)>;

    HookServer(QString token, Handler handler, QString socketPath, QObject* parent = nullptr);
    ~HookServer() override;

    // Before start().
    void setTriage(Triage triage) { m_triage = std::move(triage); }

    // Starts listening; does nothing when already listening or once it failed.
    void start();

    // Told on the main thread when the listener cannot be created or fails.
    std::function<void(const QString&)> onError;

    bool isListening() const { return m_listening.load(); }
    const QString& socketPath() const { return m_socketPath; }

    // How long a connection may take to deliver its whole request (before start()).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }

    struct Limits
    {
        int maxUndispatched = kMaxUndispatched;
        qint64 maxBufferedBytes = kMaxBufferedBytes;
    };
    void setLimits(Limits limits) { m_limits = limits; } // before start()

    // What the server holds now, asked from its thread (not from the server thread
    // itself). When it returns, everything the server thread did before, such as
    // handing a request on to the main thread, has been done.
    struct Stats
    {
        int connections = 0;
        int undispatched = 0;
        qint64 buffered = 0;
        int refusedPeers = 0; // connections from another user, closed unread
    };
    Stats stats() const;

    class Core;
    struct Link;

private:
    void reportError(const QString& logLine, const QString& message);

    QString m_token;
    Handler m_handler;
    Triage m_triage;
    QString m_socketPath;
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    Limits m_limits;
    bool m_started = false;
    std::atomic<bool> m_listening {false};
    QThread* m_thread = nullptr;
    std::shared_ptr<Link> m_link;
};

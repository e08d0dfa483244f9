#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// The application's end of the hook protocol: a minimal HTTP/1.1 server on
// 127.0.0.1. Each connection carries one POST whose JSON body is handed, with a
// respond-once function and a watch-for-close function, to the handler on the
// main thread. All socket work runs on the server's own thread
// "app.sarnwick.hooks"; replies are written there too.
class HookServer final : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 47823;
    static constexpr int kDefaultRequestTimeoutMs = 10'000;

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

    // Port 0 picks a free port (tests); port() tells which after start().
    HookServer(QString token, Handler handler, quint16 port = kDefaultPort, QObject* parent = nullptr);
    ~HookServer() override;

    // Starts listening; does nothing when already listening or once it failed.
    void start();

    // Told on the main thread when the listener cannot be created or fails.
    std::function<void(const QString&)> onError;

    bool isListening() const { return m_listening.load(); }
    quint16 port() const { return m_boundPort.load(); }

    // How long a connection may take to deliver its whole request (before start()).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }

    class Core;
    struct Link;

private:
    void reportError(const QString& logLine, const QString& message);

    QString m_token;
    Handler m_handler;
    quint16 m_port;
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    bool m_started = false;
    std::atomic<bool> m_listening {false};
    std::atomic<quint16> m_boundPort {0};
    QThread* m_thread = nullptr;
    Core* m_core = nullptr;
    std::shared_ptr<Link> m_link;
};

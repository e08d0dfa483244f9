#pragma once

#include "platform/Expected.h"
#include "reviews/ProxyRequest.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QThread;

namespace ReviewProxyParts {
class Hub;
}

// The one way out of a review's sandbox: an HTTP proxy on a Unix socket per
// run, in the user's private runtime folder, that lets the run reach the model's
// API and nothing else. A run may tunnel (CONNECT) to an allowed
// host and port, and send absolute-form requests to an allowed plain-http host
// (a local stand-in of the API; one host per connection, bodies of a stated
// length only); the proxy connects to the host by the name
// the configuration gives, never to anything else the client writes. Every
// other request is refused and logged. Each run's connections are capped, and
// a request head must be short and arrive in time.
//
// The sockets live on a thread of their own; every function may be called
// from any thread but that one.
class ReviewProxy final
{
public:
    // A host a run may reach.
    struct Host
    {
        QString name; // lower case; an IP literal without brackets
        quint16 port = 0;
        bool plainHttp = false; // absolute-form http requests too
        bool operator==(const Host&) const = default;
    };

    // One request a run made: "host:port" (or what was wrong with it) and the answer.
    struct Entry
    {
        QString run;
        QString target;
        bool allowed = false;
        bool operator==(const Entry&) const = default;
    };

    struct Limits
    {
        int maxConnections = 32; // open at once, per run
        int headerTimeoutMs = 30'000; // from the connection to the end of the request head
        int connectTimeoutMs = 30'000; // to the allowed host
        int maxHeaderBytes = 16 * 1024;
        qint64 bufferBytes = 256 * 1024; // held per direction before reading waits
    };

    using Request = ProxyRequest;

    // `folder` holds the runs' sockets: a folder only the user can enter.
    explicit ReviewProxy(QString folder, Limits limits);
    explicit ReviewProxy(QString folder);
    ~ReviewProxy();
    ReviewProxy(const ReviewProxy&) = delete;
    ReviewProxy& operator=(const ReviewProxy&) = delete;

    // The model's host (ANTHROPIC_BASE_URL's, else Anthropic's API host and
    // the hosts its sign-in refresh uses). Never GitHub: Quorbel reads what a
    // review needs of it before the run.
    static QList<Host> allowedHosts(const QProcessEnvironment& environment);
    // A request head, up to and including its empty line.
    static Request parse(const QByteArray& head) { return ProxyRequest::parse(head); }

    // Listens for the run `run`: its socket's path, or why it cannot listen.
    Expected<QString> open(const QString& run, const QList<Host>& allowed);
    // Stops listening for the run and cuts its connections; the hosts it was
    // refused ("host:port"), each once, in order.
    QStringList close(const QString& run);
    // The requests of every run, oldest first (the latest few hundred).
    QList<Entry> log() const;

private:
    QString m_folder;
    Limits m_limits;
    std::unique_ptr<QThread> m_thread;
    ReviewProxyParts::Hub* m_hub = nullptr; // lives on m_thread
};

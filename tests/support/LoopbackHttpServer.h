/*
 * Plays the part of a web host while a test's client fetches from it. The test sets answers by
 * path, hands the client an address from url(), and afterwards reads the counts and the kept
 * requests. Bytes gather per socket in m_buffers, and parsing starts over on each arrival until
 * head and body are complete. The request is then recorded before its answer is looked up, so held
 * and unknown paths are counted too. The work runs in socket signals, so the thread's event loop
 * must run for an answer to go out.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for one test: it answers each path
// with what the test set (200 and a body by default), closes every
// connection after the answer, and counts and keeps the requests per path
// (a body is read to its Content-Length first). A path set to hold is never
// answered: a peer that hangs.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <optional>
#include <utility>

namespace TestSupport {

class LoopbackHttpServer final : public QObject
{
public:
    // The order of the fields matters: answers are built by position, as in {404, "not found",
    // "text/plain"}.
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/xml";
        bool hold = false; // never answers
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;

        // Stored names are already in lower case, so lowering `name` makes the lookup ignore case.
        // A repeated header gives its first value, and an absent one gives nullopt, which differs
        // from a header sent empty.
        std::optional<QByteArray> header(const QByteArray& name) const
        {
            for (const auto& [key, value] : headers)
                if (key == name.toLower())
                    return value;
            return std::nullopt;
        }
    };

    LoopbackHttpServer()
    {
        // Port 0 lets the system pick a free port, so servers in parallel tests don't collide;
        // url() reads back the one chosen.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString& path) const
    {
        // The path goes in last, so a percent escape in it, such as %20, is not taken for a place
        // marker.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // The key must equal the request target as sent, query string included: "/feed?page=2" is
    // another path than "/feed". Setting a path again replaces its answer.
    void answer(const QString& path, Answer a) { m_answers.insert(path, std::move(a)); }
    void answer(const QString& path, const QByteArray& body) { answer(path, Answer {200, body}); }
    int requests(const QString& path) const { return m_requests.value(path); }
    // The requests to a path, in order of arrival.
    QList<Request> received(const QString& path) const { return m_received.value(path); }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in several pieces, so nothing is taken from the buffer until it
            // is whole.
            QByteArray& buffer = m_buffers[socket];
            buffer += socket->readAll();
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            // Splitting at the line feed leaves a carriage return, which trimmed() drops: "GET
            // /feed HTTP/1.1" gives GET and /feed.
            const QList<QByteArray> line = lines.value(0).trimmed().split(' ');
            request.method = line.value(0);
            request.path = QString::fromUtf8(line.value(1));
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name == "content-length")
                    length = value.toLongLong();
            }
            // The 4 is the blank line's CRLF CRLF: with headEnd 100 and a body of 20, 124 bytes
            // are needed.
            if (buffer.size() < headEnd + 4 + length)
                return;
            request.body = buffer.mid(headEnd + 4, length);
            // This ends the life of `buffer`, a reference into the hash, so the body is copied out
            // before it.
            m_buffers.remove(socket);
            const QString path = request.path;
            ++m_requests[path];
            m_received[path].append(request);
            const Answer a = m_answers.value(path, Answer {404, "not found", "text/plain"});
            if (a.hold)
                return;
            socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\nContent-Type: " + a.contentType
                + "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n"
                + a.body);
            // Qt sends what is still waiting to be written before it closes, so the answer is not
            // cut short.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
    QHash<QString, QList<Request>> m_received;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace TestSupport

/*
 * Each accepted connection gets its own TLS-capable socket and byte buffer, and one read handler
 * parses every HTTP request on it. The first request arrives in clear and decides whether the
 * socket switches to TLS or closes; after the handshake the same handler sees decrypted requests
 * and answers them. What it records goes into lists shared by all connections, which a test reads
 * through the accessors. Everything runs from Qt signals, so the thread's event loop must turn
 * while the client talks.
 */
#pragma once

// Claude's sign-in host on loopback for the real Claude Code CLI: an HTTPS
// proxy (the CLI's HTTPS_PROXY) that answers a CONNECT to platform.claude.com
// itself, over TLS with a certificate of tests/support/fixtures signed by
// signin-ca.pem (which the CLI trusts through NODE_EXTRA_CA_CERTS), and serves
// the OAuth token endpoint there; every other CONNECT is refused. It keeps the
// CONNECT targets and the token requests' bodies.
#include "TestSupport.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

namespace ModelStandIns {

class SignInStandIn final : public QTcpServer
{
public:
    // The token endpoint answers a refresh with `answer`.
    explicit SignInStandIn(QJsonObject answer)
        : m_answer(QJsonDocument(answer).toJson(QJsonDocument::Compact))
        , m_certificate(
              QSslCertificate(TestSupport::readFile(TestSupport::fixture(QStringLiteral("signin-platform.pem")))))
        , m_key(TestSupport::readFile(TestSupport::fixture(QStringLiteral("signin-platform.key"))), QSsl::Rsa)
    {
        // Port 0 lets the system pick a free port, which proxyURL() reads back through
        // serverPort().
        listen(QHostAddress::LocalHost, 0);
    }

    static QString authority() { return TestSupport::fixture(QStringLiteral("signin-ca.pem")); }
    QString proxyURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    const QStringList& connects() const { return m_connects; }
    const QList<QJsonObject>& tokenRequests() const { return m_tokenRequests; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // QTcpServer's own version would make a plain QTcpSocket, which cannot switch to TLS
        // later.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            socket->deleteLater();
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The handler's copy keeps the buffer alive between reads, since a request may arrive in
        // pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // One read can carry several requests, so this loops until the buffer holds no
            // complete one.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                qsizetype length = 0;
                // "Content-Length: 42\r" leaves " 42\r" after 15 characters, trimmed to 42;
                // without the header the length stays 0.
                for (const QByteArray& line : lines)
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                // With end at 100 and a length of 42, the request is complete at 146 bytes.
                if (buffer->size() < end + 4 + length)
                    return;
                const QList<QByteArray> request = lines.first().trimmed().split(' ');
                const QByteArray body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                if (!socket->isEncrypted()) {
                    // Recorded before the decision, so refused targets are listed too.
                    m_connects.append(QString::fromLatin1(request.value(1)));
                    if (request.value(0) == "CONNECT" && request.value(1) == "platform.claude.com:443") {
                        // This must go out in clear: the client starts its handshake only after
                        // reading it.
                        socket->write("HTTP/1.1 200 Connection Established\r\n\r\n");
                        socket->startServerEncryption();
                    } else {
                        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                    return;
                }
                if (request.value(0) == "POST" && request.value(1).startsWith("/v1/oauth/token")) {
                    // A body that is not a JSON object still adds an entry, an empty one.
                    m_tokenRequests.append(QJsonDocument::fromJson(body).object());
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(m_answer.size()) + "\r\n\r\n" + m_answer);
                } else {
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                }
            }
        });
    }

private:
    QByteArray m_answer;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QStringList m_connects;
    QList<QJsonObject> m_tokenRequests;
};

} // namespace ModelStandIns

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// Blocking HTTP(S) requests for background threads (the platform's URL session).
// Each calling thread gets its own QNetworkAccessManager; nothing is kept on
// disk and no cookie is stored. A redirect is followed only to the same scheme,
// host and port, so credentials never travel to another host.
class HttpClient final
{
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request
    {
        QByteArray method = "GET";
        QUrl url;
        QList<Header> headers;
        QByteArray body;
        int timeoutMs = 60'000; // the whole request
        // An answer longer than this, counted after the transfer encoding is undone
        // (a compressed body as it inflates), is cut off and reported as an error;
        // 0: no limit.
        qint64 maxBytes = 0;
    };

    struct Response
    {
        int status = 0; // 0: no HTTP answer (see error)
        QList<Header> headers;
        QByteArray body;
        QString error; // the transport's message when there was no answer
        bool tooLarge = false; // the answer went beyond maxBytes (no status then)

        bool hasAnswer() const { return status > 0; }
        // The first header of that name (case-insensitive), if any.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    // `transferTimeoutMs`: the longest wait for more data.
    explicit HttpClient(int transferTimeoutMs = 15'000);

    // Blocks the calling thread until the answer, an error or a time-out.
    Response send(const Request& request) const;

    // "64 KiB", "16 MiB", "1000 bytes": a size for a message.
    static QString sizeWords(qint64 bytes);

private:
    int m_transferTimeoutMs;
};

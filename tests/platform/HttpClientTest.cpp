// The blocking HTTP client against a server on loopback, called from a worker
// thread as the models do.
#include "platform/HttpClient.h"
#include "platform/Dispatch.h"

#include "LoopbackHttpServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Sends on a pool thread and waits, serving the loopback server meanwhile.
HttpClient::Response sendFromWorker(const HttpClient::Request& request)
{
    QMutex mutex;
    std::optional<HttpClient::Response> answer;
    Dispatch::async(Dispatch::utility(), [&] {
        // The request runs without the lock, so the waiting thread can keep checking for the
        // answer and serving the server that has to give it.
        const HttpClient::Response r = HttpClient().send(request);
        QMutexLocker lock(&mutex);
        answer = r;
    });
    TestSupport::waitUntil([&] {
        QMutexLocker lock(&mutex);
        return answer.has_value();
    });
    QMutexLocker lock(&mutex);
    // If the wait ends without an answer, the caller gets a default Response and the empty
    // optional is not read.
    return answer.value_or(HttpClient::Response {});
}

} // namespace

TEST(HttpClient, AnAnswerLargerThanTheCapIsAnError)
{
    TestSupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray big(300 * 1024, 'x');
    server.answer(QStringLiteral("/big"), big);
    server.answer(QStringLiteral("/small"), "small");

    // A cap of 0 means no limit, as the 307200 bytes of "/big" arrive whole. A body exactly as
    // large as the cap still passes; only a larger one is an error, as with 65536. A 404 is an
    // ordinary answer with its status and body, not an error.
    const struct
    {
        const char* path;
        qint64 maxBytes;
        int status; // 0: an error
        QByteArray body;
    } cases[] = {
        {"/small", 1024, 200, "small"},
        {"/big", 0, 200, big},
        {"/big", 300 * 1024, 200, big},
        {"/big", 64 * 1024, 0, {}},
        {"/missing", 1024, 404, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.maxBytes));
        HttpClient::Request request;
        request.url = server.url(QString::fromLatin1(c.path));
        request.maxBytes = c.maxBytes;
        const HttpClient::Response r = sendFromWorker(request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.body.size());
        EXPECT_EQ(r.body == c.body, true);
        if (c.status == 0) {
            // The message names the cap in KiB, 65536 / 1024 = 64, so this text fits only the row
            // with that cap.
            EXPECT_EQ(r.error, QStringLiteral("The answer is larger than 64 KiB."));
        }
    }
}

#include "platform/Dispatch.h"

#include "TestSupport.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

TEST(Dispatch, MainAsyncRunsLaterOnTheMainThread)
{
    bool ran = false;
    QThread* thread = nullptr;
    Dispatch::async(Dispatch::utility(), [&] {
        Dispatch::mainAsync([&] {
            ran = true;
            thread = QThread::currentThread();
        });
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran; }));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(Dispatch, CancelledWorkItemNeverRuns)
{
    int runs = 0;
    auto a = Dispatch::mainAfter(10, [&] { ++runs; });
    auto b = Dispatch::mainAfter(10, [&] { runs += 10; });
    a->cancel();
    // Timers of one interval fire in the order they were set: once a later one
    // has run, the cancelled one would have.
    bool later = false;
    auto c = Dispatch::mainAfter(10, [&] { later = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return later; }));
    EXPECT_EQ(runs, 10);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime)
{
    Dispatch::SerialQueue q(QStringLiteral("app.test.serial"));
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside {0};
    std::atomic<bool> overlap {false};
    for (int i = 0; i < 100; ++i) {
        q.async([&, i] {
            if (inside.fetch_add(1) != 0)
                overlap = true;
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            inside.fetch_sub(1);
        });
    }
    q.drain();
    EXPECT_FALSE(overlap);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

namespace {

// Holds a worker until the test lets it go.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

bool watchersGone(const QObject& context)
{
    return TestSupport::waitUntil([&] { return context.children().isEmpty(); });
}

} // namespace

TEST(Dispatch, RunHandsItsResultToTheContextOnALaterTurnOfItsThread)
{
    QObject context;
    QThread* worker = nullptr;
    std::optional<int> answer;
    QThread* answeredOn = nullptr;
    Dispatch::then(Dispatch::run(Dispatch::utility(),
                       [&worker] {
                           worker = QThread::currentThread();
                           return 42;
                       }),
        &context, [&](int value) {
            answer = value;
            answeredOn = QThread::currentThread();
        });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
    EXPECT_NE(worker, QCoreApplication::instance()->thread());

    // A future that is ready already is answered later all the same, never inside the call.
    bool ready = false;
    Dispatch::then(QtFuture::makeReadyFuture(7), &context, [&](int value) { ready = value == 7; });
    EXPECT_FALSE(ready);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ready; }));
    // Nothing is left behind on the context once it was answered.
    EXPECT_TRUE(watchersGone(context));

    bool ran = false;
    bool answeredVoid = false;
    Dispatch::then(Dispatch::run(Dispatch::utility(), [&ran] { ran = true; }), &context, [&] { answeredVoid = ran; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return answeredVoid; }));
}

// The context goes while the work still runs, or after it ended but before its
// answer was delivered: either way the answer reaches nobody. (Qt 6.4's own
// QFuture::then(context, …) aborts on the first.)
TEST(Dispatch, NoAnswerReachesAContextThatWentFirst)
{
    for (const bool workEndsFirst : {false, true}) {
        SCOPED_TRACE(workEndsFirst ? "work ended first" : "context went first");
        Gate gate;
        bool answered = false;
        auto context = std::make_unique<QObject>();
        QFuture<int> future = Dispatch::run(Dispatch::utility(), [&gate] {
            gate.wait();
            return 1;
        });
        Dispatch::then(future, context.get(), [&](int) { answered = true; });
        // A witness asks after the context did: its answer comes after the context's would have.
        QObject witness;
        bool witnessed = false;
        Dispatch::then(future, &witness, [&](int) { witnessed = true; });
        if (workEndsFirst) {
            gate.open();
            future.waitForFinished();
        }
        context.reset();
        gate.open();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return witnessed; }));
        EXPECT_FALSE(answered);
    }
}

TEST(Dispatch, HandBackDeliversACallbackFromAnyThreadToTheContext)
{
    QObject context;
    std::optional<QString> answer;
    QThread* answeredOn = nullptr;
    const auto done = Dispatch::handBack<QString>(&context, [&](const QString& value) {
        answer = value;
        answeredOn = QThread::currentThread();
    });
    Dispatch::async(Dispatch::utility(), [done] { done(QStringLiteral("from a worker")); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("from a worker"));
    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());

    // Called on the context's own thread, it still answers on a later turn.
    bool answeredVoid = false;
    const auto doneVoid = Dispatch::handBack(&context, [&] { answeredVoid = true; });
    doneVoid();
    EXPECT_FALSE(answeredVoid);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return answeredVoid; }));

    // A completion the service drops without calling answers nobody and leaves nothing behind.
    bool dropped = false;
    {
        const auto never = Dispatch::handBack<int>(&context, [&](int) { dropped = true; });
    }
    EXPECT_TRUE(watchersGone(context));
    EXPECT_FALSE(dropped);
}

// A worker answers while the main thread deletes the context: the answer reaches
// nobody and touches nothing freed (the sanitizer build would say so).
TEST(Dispatch, HandBackRacingTheContextsEndIsSafe)
{
    std::atomic<int> called {0};
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        auto context = std::make_unique<QObject>();
        const auto done = Dispatch::handBack<int>(context.get(), [&](int) { ++answered; });
        auto gate = std::make_shared<Gate>();
        Dispatch::async(Dispatch::utility(), [done, gate, &called] {
            gate->wait();
            done(1);
            ++called;
        });
        gate->open();
        // No event is handled between here and the worker's answer: it cannot arrive.
        context.reset();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return called == i + 1; }));
    }
    TestSupport::drainEvents();
    EXPECT_EQ(answered, 0);
}

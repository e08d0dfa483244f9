#include "platform/Dispatch.h"

#include "TestSupport.h"

#include <QThread>

#include <atomic>
#include <mutex>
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
    ASSERT_TRUE(TestSupport::waitUntil([&] { return runs != 0; }));
    TestSupport::waitUntil([] { return false; }, 50);
    EXPECT_EQ(runs, 10);
}

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime)
{
    Dispatch::SerialQueue q(QStringLiteral("app.test.serial"));
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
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

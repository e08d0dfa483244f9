/*
 * Runs closures on the application's event loop or on thread pools. A delayed call shares a cancel
 * flag between its timer and the handle given to the caller; the flag is read when the timer
 * fires. A serial queue is a pool limited to one thread, and draining it means waiting for an
 * empty job put at the end of the line.
 */
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace Dispatch {

void mainAsync(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void WorkItem::cancel()
{
    *m_cancelled = true;
}

bool WorkItem::isCancelled() const
{
    return *m_cancelled;
}

WorkItemPtr mainAfter(int ms, std::function<void()> fn)
{
    auto item = std::make_shared<WorkItem>();
    // The closure holds the flag rather than the item, so the call outlives a dropped handle.
    auto flag = item->m_cancelled;
    auto run = [flag, fn = std::move(fn)] {
        if (!*flag)
            fn();
    };
    auto* app = QCoreApplication::instance();
    if (!app)
        return item;
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(ms, app, run);
    } else {
        // The delay starts when the main thread handles this post, so a busy main thread adds to
        // it.
        QMetaObject::invokeMethod(
            app, [ms, app, run] { QTimer::singleShot(ms, app, run); }, Qt::QueuedConnection);
    }
    return item;
}

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

static QThreadPool& makePool(const char* name, int threads)
{
    auto* pool = new QThreadPool; // lives until the process ends, like the platform's queues
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(threads);
    return *pool;
}

QThreadPool& userInitiated()
{
    static QThreadPool& pool = makePool("userInitiated", 8);
    return pool;
}

QThreadPool& utility()
{
    static QThreadPool& pool = makePool("utility", 8);
    return pool;
}

void async(QThreadPool& pool, std::function<void()> fn)
{
    pool.start(std::move(fn));
}

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setObjectName(m_label);
    m_pool->setMaxThreadCount(1);
}

SerialQueue::~SerialQueue()
{
    m_pool->waitForDone();
}

void SerialQueue::async(std::function<void()> fn)
{
    m_pool->start(std::move(fn));
}

void SerialQueue::sync(std::function<void()> fn)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Borrowing the locals by reference works because the caller stays blocked below until the job
    // has set `done`.
    m_pool->start([&] {
        fn();
        // Notifying under the lock keeps the waiter from returning, and destroying `cv`, before
        // notify_one() is through with it.
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void SerialQueue::drain()
{
    sync([] {});
}

} // namespace Dispatch

#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <type_traits>

class QThreadPool;

// Stand-ins for dispatch queues: the main queue is the Qt event loop of the
// application; background work runs on thread pools.
//
// An object that hands work elsewhere gets the answer back bound to itself, so
// the answer is dropped when the object is gone and nobody holds a QPointer to it:
// - work on a pool: then(run(pool, work), this, done);
// - a callback-style service: service.ask(handBack<T>(this, done));
// - later on this object's thread: QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection),
//   QTimer::singleShot(ms, this, fn).
namespace Dispatch {

// Runs fn on the main thread on a later turn of the event loop.
void mainAsync(std::function<void()> fn);

// A cancellable work item scheduled on the main queue. Cancelling after it ran,
// or twice, is harmless. Destroying the handle does not cancel it.
class WorkItem
{
public:
    void cancel();
    bool isCancelled() const;

private:
    friend std::shared_ptr<WorkItem> mainAfter(int ms, std::function<void()> fn);
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
};
using WorkItemPtr = std::shared_ptr<WorkItem>;

// Runs fn on the main thread after `ms` milliseconds unless cancelled first.
WorkItemPtr mainAfter(int ms, std::function<void()> fn);

bool isMainThread();

// Shared pools standing in for the platform's global concurrent queues.
QThreadPool& userInitiated();
QThreadPool& utility();

// Runs fn on a pool.
void async(QThreadPool& pool, std::function<void()> fn);

// Runs work on a pool; the future holds what it returns. Work must not touch
// the object that asked for it: that object may be gone when it ends.
template <typename Work> auto run(QThreadPool& pool, Work work) -> QFuture<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    async(pool, [promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

// Hands what `future` holds to `done` on a later turn of `context`'s thread; never
// once `context` is gone, nor for a future cancelled without a result. Call it on
// `context`'s thread. (Qt 6.4's QFuture::then(context, …) asserts instead when the
// context goes before the future ends.)
template <typename T, typename Done> void then(const QFuture<T>& future, QObject* context, Done done)
{
    Q_ASSERT(context && context->thread() == QThread::currentThread());
    // The watcher is the context's child: it goes with it, and with it the call.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        const QFuture<T> ended = watcher->future();
        if constexpr (std::is_void_v<T>) {
            if (!ended.isCanceled())
                done();
        } else {
            if (ended.resultCount() > 0)
                done(ended.result());
        }
    });
    watcher->setFuture(future);
}

// A completion for a callback-style service: call it from any thread, once; its
// value reaches `done` on `context`'s thread as then() hands it over. A completion
// dropped without a call reaches nobody.
template <typename T = void, typename Done> auto handBack(QObject* context, Done done)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    then(promise->future(), context, std::move(done));
    if constexpr (std::is_void_v<T>) {
        return std::function<void()>([promise] { promise->finish(); });
    } else {
        return std::function<void(T)>([promise](T value) {
            promise->addResult(std::move(value));
            promise->finish();
        });
    }
}

// A serial queue: jobs run one at a time, in the order they were submitted,
// on a background thread. The label names it as the rest of the system does.
class SerialQueue final
{
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // waits for the queued jobs to finish
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it; must not be called from the queue itself.
    void sync(std::function<void()> fn);
    // Waits until every job queued so far has run.
    void drain();

private:
    QString m_label;
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace Dispatch

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QThreadPool;

// Stand-ins for dispatch queues: the main queue is the Qt event loop of the
// application; background work runs on thread pools and hands results back with
// mainAsync().
namespace Dispatch {

// Runs fn on the main thread on a later turn of the event loop.
void mainAsync(std::function<void()> fn);

// Runs fn on the main thread once `guard` is still alive (the "held weakly" of models).
template<typename T>
void mainAsync(QPointer<T> guard, std::function<void(T*)> fn)
{
    mainAsync([guard, fn = std::move(fn)] {
        if (T* p = guard.data())
            fn(p);
    });
}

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

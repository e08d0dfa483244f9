// The hook request round trip over the hook socket, and the request parsing on its own.
//
// quickCalls compares, in one run, the hook server with a minimal epoll
// responder on the same kind of socket, and that responder with a second one
// (the A/A control), with the main thread busy half of the time or idle.
// Calls that need no decision (stop, notification) are answered on the
// server's thread, so the goal is p50 at most 1.1x the minimal responder's
// and p99 under 2 ms.
//
// callsBehindStalledClients makes real calls while hundreds of connections of
// the user's own processes stall (connected and silent, or a head begun and
// never ended): goals are every call answered within 100 ms, no main-thread
// stall over 50 ms, and under 50 MB of memory for the stalled connections.
#include "agents/HookReplies.h"
#include "agents/HookServer.h"
#include "agents/HookWire.h"
#include "platform/UnixSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

QByteArray requestBytes(const QByteArray& path, qsizetype padding)
{
    const QByteArray body
        = R"({"session_id":"8f1c2a9e-0000-4000-8000-000000000001","transcript_path":"/home/me/.claude/)"
          R"(projects/-home-me-src-app/8f1c2a9e.jsonl","cwd":"/home/me/src/app","hook_event_name":"Stop",)"
          R"("stop_hook_active":false,"last_assistant_message":")"
        + QByteArray(padding, 'x') + "\"}";
    return "POST " + path
        + " HTTP/1.1\r\nHost: quorbel\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n"
          "Content-Type: application/json\r\nX-Sarnwick-Token: "
        + kToken.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One call as a client makes it: connect, send, read to the end. Empty on
// failure, or when the reply takes longer than `timeoutSeconds`.
QByteArray call(const QString& socket, const QByteArray& request, int timeoutSeconds = 0)
{
    const int fd = UnixSocket::connect(socket);
    if (fd < 0)
        return {};
    if (timeoutSeconds > 0) {
        const timeval limit {timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return {};
        }
        sent += n;
    }
    QByteArray reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        reply.append(buffer, n);
    ::close(fd);
    return reply;
}

// The least a server can do on the same kind of socket (same folder, the
// sender's credentials passed), written as one would in plain C: one thread,
// epoll for the listener, then a blocking read of the request, one write of
// the same reply bytes, and close.
class MinimalResponder
{
public:
    explicit MinimalResponder(const QString& socket)
        : m_path(socket)
    {
        const auto listener = UnixSocket::listen(socket, 1024);
        m_listener = listener ? *listener : UnixSocket::Listener {};
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = m_listener.fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener.fd, &event);
        event.data.fd = m_wake;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
        m_thread = std::thread([this] { run(); });
    }
    ~MinimalResponder()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof(one));
        m_thread.join();
        ::close(m_wake);
        ::close(m_epoll);
        UnixSocket::close(m_path, m_listener);
    }
    const QString& path() const { return m_path; }
    pid_t threadID() const { return m_tid.load(); }

private:
    void run()
    {
        m_tid = pid_t(::syscall(SYS_gettid));
        const QByteArray reply = HookWire::reply("200 OK", {});
        std::vector<char> buffer(1 << 16);
        for (;;) {
            epoll_event events[2];
            const int n = ::epoll_wait(m_epoll, events, 2, -1);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == m_wake)
                    return;
                const int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                answer(fd, buffer, reply);
            }
        }
    }

    static void answer(int fd, std::vector<char>& buffer, const QByteArray& reply)
    {
        qsizetype have = 0;
        qsizetype need = -1;
        for (ssize_t n; (n = ::read(fd, buffer.data() + have, buffer.size() - size_t(have))) > 0;) {
            have += n;
            const QByteArrayView view(buffer.data(), have);
            const qsizetype head = view.indexOf("\r\n\r\n");
            if (head >= 0 && need < 0) {
                const qsizetype at = view.indexOf("Content-Length: ");
                const qsizetype end = at >= 0 ? view.indexOf('\r', at) : -1;
                need = head + 4 + (end > at ? view.sliced(at + 16, end - at - 16).toLongLong() : 0);
            }
            if (need >= 0 && have >= need)
                break;
        }
        ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        ::close(fd);
    }

    QString m_path;
    UnixSocket::Listener m_listener;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<pid_t> m_tid {0};
    std::thread m_thread;
};

// The time one thread of this process has run on a CPU, read without waking it.
class ThreadCpu
{
public:
    explicit ThreadCpu(pid_t tid)
        : m_fd(tid > 0 ? ::open(QByteArray("/proc/self/task/" + QByteArray::number(tid) + "/schedstat").constData(),
                   O_RDONLY | O_CLOEXEC)
                       : -1)
    {
    }
    ~ThreadCpu()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ThreadCpu(const ThreadCpu&) = delete;
    ThreadCpu& operator=(const ThreadCpu&) = delete;

    // Nanoseconds; 0 when it cannot be read.
    qint64 ns() const
    {
        char text[128];
        const ssize_t n = m_fd >= 0 ? ::pread(m_fd, text, sizeof(text) - 1, 0) : -1;
        if (n <= 0)
            return 0;
        text[n] = 0;
        return std::strtoll(text, nullptr, 10);
    }

private:
    int m_fd;
};

// The hook server's thread, by the name it gives its thread (cut to 15 bytes by the system).
pid_t hookServerThread()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "app.sarnwick.ho")
            return pid_t(task.toInt());
    }
    return 0;
}

// Each call crosses the same way: this (the client's) thread on the first CPU
// it may use, and the three servers' threads together on the second, so none
// is spared the wake-up of another CPU that the others pay. Left as they are
// with a single CPU.
void placeApart(const pid_t (&servers)[3])
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    int cpus[2] = {-1, -1};
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus[found++] = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    ::sched_setaffinity(0, sizeof(one), &one);
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    for (const pid_t tid : servers)
        ::sched_setaffinity(tid, sizeof(one), &one);
}

// The hook server as the bridge runs it: its triage, and held calls answered on the main thread.
std::unique_ptr<HookServer> makeServer(const QString& socket)
{
    auto server = std::make_unique<HookServer>(
        kToken, [](const HookServer::Request&, HookServer::Respond respond, HookServer::OnClose) { respond({}); },
        &HookReplies::immediateReply, socket, HookServer::Reports {[](const QString&) {}, [] {}});
    server->start();
    return server;
}

double percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(size_t(p * double(samples.size() - 1)));
}

// Quick calls (stops, answered on the server's thread) to the hook server and
// to two minimal responders, in turn, so that all see the machine alike. The
// second responder against the first is the A/A control: how far two equal
// servers differ here. Besides the latencies, the CPU time each server thread
// spends per call, which the load of the machine disturbs much less.
// Arguments: the number of calls to each, and whether the main thread is busy
// half of the time (50 ms of work, then 50 ms of its event loop) or idle in
// its event loop.
void quickCalls(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto server = makeServer(dir.filePath(QStringLiteral("hooks.sock")));
    MinimalResponder minimal(dir.filePath(QStringLiteral("minimal.sock")));
    MinimalResponder control(dir.filePath(QStringLiteral("control.sock")));
    const QByteArray stop = requestBytes("/claude/stop", 200);
    const int calls = int(state.range(0));
    const bool busyMain = state.range(1) != 0;
    struct Target
    {
        QString socket;
        std::vector<double> latency; // microseconds per call
        std::vector<double> cpu; // microseconds of the server thread per call, up to its next call
    };
    for (auto _ : state) {
        Target targets[3] = {{server->socketPath(), {}, {}}, {minimal.path(), {}, {}}, {control.path(), {}, {}}};
        QEventLoop loop;
        std::atomic<bool> done {false};
        bool failed = false;
        std::thread client([&] {
            const auto timed = [&](Target& target) {
                const auto start = std::chrono::steady_clock::now();
                const QByteArray reply = call(target.socket, stop);
                const auto end = std::chrono::steady_clock::now();
                failed = failed || !reply.endsWith("{}");
                target.latency.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            };
            // A first call to each outside the figures: threads woken and named, pages touched.
            for (Target& target : targets)
                timed(target);
            for (Target& target : targets)
                target.latency.clear();
            const pid_t threads[3] = {hookServerThread(), minimal.threadID(), control.threadID()};
            placeApart(threads);
            const ThreadCpu cpus[3] = {ThreadCpu(threads[0]), ThreadCpu(threads[1]), ThreadCpu(threads[2])};
            qint64 last[3] = {cpus[0].ns(), cpus[1].ns(), cpus[2].ns()};
            for (int i = 0; i < calls; ++i) {
                // In turn, the order rotating, so each meets the same moments of the machine.
                for (int k = 0; k < 3; ++k) {
                    const int t = (i + k) % 3;
                    timed(targets[t]);
                    // Its thread's time since it was last read: the call and whatever the server did after it.
                    const qint64 now = cpus[t].ns();
                    if (i > 0)
                        targets[t].cpu.push_back(double(now - last[t]) / 1000.0);
                    last[t] = now;
                }
            }
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // The main thread sleeps in its event loop as the application's does
        // (processEvents with a time limit would poll it without sleeping).
        QTimer turn;
        turn.setSingleShot(true);
        QObject::connect(&turn, &QTimer::timeout, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        while (!done) {
            clock.start();
            while (busyMain && clock.elapsed() < 50 && !done) { }
            if (busyMain)
                turn.start(50);
            if (!done)
                loop.exec();
        }
        client.join();
        if (failed) {
            state.SkipWithError("a call got no reply");
            break;
        }
        const Target& ours = targets[0];
        const Target& theirs = targets[1];
        const double oursP50 = percentile(ours.latency, 0.5), theirsP50 = percentile(theirs.latency, 0.5);
        state.counters["quorbel_p50_us"] = oursP50;
        state.counters["quorbel_p99_us"] = percentile(ours.latency, 0.99);
        state.counters["minimal_p50_us"] = theirsP50;
        state.counters["minimal_p99_us"] = percentile(theirs.latency, 0.99);
        state.counters["p50_ratio"] = oursP50 / theirsP50;
        state.counters["aa_p50_ratio"] = percentile(targets[2].latency, 0.5) / theirsP50;
        state.counters["quorbel_cpu_p50_us"] = percentile(ours.cpu, 0.5);
        state.counters["minimal_cpu_p50_us"] = percentile(theirs.cpu, 0.5);
        state.counters["cpu_p50_ratio"] = percentile(ours.cpu, 0.5) / percentile(theirs.cpu, 0.5);
    }
    QCoreApplication::processEvents(); // the stops handed on for their state
}
BENCHMARK(quickCalls)
    ->ArgNames({"calls", "busy_main"})
    ->Args({3000, 1})
    ->Args({3000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

void callsBehindStalledClients(benchmark::State& state)
{
    const int stalledCount = int(state.range(0));
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, rlim_t(stalledCount) + 1024));
    ::setrlimit(RLIMIT_NOFILE, &files);
    QTemporaryDir dir;
    const auto server = makeServer(dir.filePath(QStringLiteral("hooks.sock")));
    const QByteArray stop = requestBytes("/claude/stop", 200);
    const QByteArray permission = requestBytes("/claude/permission", 200);
    const QByteArray begun = "POST /claude/stop HTTP/1.1\r\nHost: quorbel\r\nX-Pad: ";
    QCoreApplication::processEvents();
    const qint64 before = residentBytes();
    for (auto _ : state) {
        std::vector<int> stalled;
        for (int i = 0; i < stalledCount; ++i) {
            const int fd = UnixSocket::connect(server->socketPath());
            if (fd < 0)
                break;
            if (i % 2 == 1)
                ::send(fd, begun.constData(), size_t(begun.size()), MSG_NOSIGNAL);
            stalled.push_back(fd);
        }
        std::vector<double> latencies;
        std::atomic<bool> done {false};
        bool failed = false;
        std::thread client([&] {
            for (int i = 0; i < 20; ++i) {
                // Answered on the server's thread, and held for the main thread's answer.
                const auto start = std::chrono::steady_clock::now();
                const QByteArray reply = call(server->socketPath(), i % 2 ? permission : stop, 60);
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                failed = failed || !reply.endsWith("{}");
            }
            done = true;
        });
        // The main thread turns its event loop and records its longest turn.
        double longestTurn = 0;
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestTurn = std::max(longestTurn,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        client.join();
        const qint64 during = residentBytes();
        for (int fd : stalled)
            ::close(fd);
        if (failed) {
            state.SkipWithError("a call got no reply");
            break;
        }
        state.counters["stalled"] = double(stalled.size());
        state.counters["call_p50_ms"] = percentile(latencies, 0.5);
        state.counters["call_max_ms"] = percentile(latencies, 1.0);
        state.counters["main_longest_turn_ms"] = longestTurn;
        state.counters["memory_growth_MB"] = double(during - before) / (1024.0 * 1024.0);
    }
    QCoreApplication::processEvents();
}
BENCHMARK(callsBehindStalledClients)->Arg(70)->Arg(800)->Iterations(1)->Unit(benchmark::kMillisecond);

// A call held for the main thread's answer, by body size.
void heldRoundTrip(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto server = makeServer(dir.filePath(QStringLiteral("hooks.sock")));
    const QByteArray bytes = requestBytes("/claude/permission", state.range(0));
    for (auto _ : state) {
        QByteArray reply;
        std::atomic<bool> done {false};
        std::thread client([&] {
            reply = call(server->socketPath(), bytes);
            done = true;
        });
        // The answer comes from this (the main) thread: keep its queue moving meanwhile.
        while (!done)
            QCoreApplication::processEvents();
        client.join();
        if (!reply.endsWith("{}")) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(heldRoundTrip)->Arg(200)->Arg(64 * 1024)->Arg(4 * 1024 * 1024 - 512)->Unit(benchmark::kMicrosecond);

void parseInChunks(benchmark::State& state)
{
    const QByteArray bytes = requestBytes("/claude/stop", state.range(0));
    for (auto _ : state) {
        HookWire::Reader reader;
        for (qsizetype at = 0; at < bytes.size(); at += 65536)
            reader.feed(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(65536, bytes.size() - at)));
        benchmark::DoNotOptimize(HookWire::readBody(reader.request().body));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseInChunks)->Arg(200)->Arg(4 * 1024 * 1024 - 512)->Unit(benchmark::kMicrosecond);

} // namespace

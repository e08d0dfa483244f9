// The registry's scan over 50 live Claude Code sessions, with small and with huge
// transcripts, and the merge that follows every scan. A scan reads only a fixed
// tail of each transcript, and of a transcript that grew only what was appended,
// so the two scan costs should stay close (within 1.5x) while every agent writes.
#include "agents/Agents.h"
#include "agents/SessionMerge.h"
#include "agents/TranscriptReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSessions = 50;
constexpr qint64 kSmall = 50 * 1024;
constexpr qint64 kLarge = 50 * 1024 * 1024;

// One turn of a conversation as Claude Code writes it: the prompt, a tool call,
// its result, the reply, now and then a title.
QByteArray turn(int n)
{
    const QByteArray pad(600, 'w');
    QByteArray out;
    out += R"({"type":"user","isSidechain":false,"message":{"role":"user","content":"Please look at step )"
        + QByteArray::number(n) + R"( and fix it"}})" + "\n";
    out += R"({"type":"assistant","isSidechain":false,"message":{"role":"assistant","content":[{"type":"tool_use","id":"t)"
        + QByteArray::number(n) + R"(","name":"Read","input":{"file_path":"/tmp/p/src/main.cpp"}}]}})" + "\n";
    out += R"({"type":"user","isSidechain":false,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t)"
        + QByteArray::number(n) + R"(","content":")" + pad + pad + R"("}]}})" + "\n";
    out += R"({"type":"assistant","isSidechain":false,"message":{"role":"assistant","content":[{"type":"text","text":"Fixed step )"
        + QByteArray::number(n) + ". " + pad + R"("}]}})" + "\n";
    if (n % 8 == 0)
        out += R"({"type":"ai-title","aiTitle":"Fixing the steps"})"
               "\n";
    return out;
}

// `size` bytes in all; only the last part holds lines. The rest is a hole in a
// sparse file, so 2.5 GB of transcripts cost no disk, while a reader that read
// whole files would still pay for every byte.
void writeTranscript(const QString& path, qint64 size)
{
    QByteArray lines;
    for (int n = 0; lines.size() < qMin<qint64>(size, 1024 * 1024); ++n)
        lines += turn(n);
    lines = lines.right(qMin<qint64>(size, lines.size()));
    if (const qsizetype cut = lines.indexOf('\n'); size < kLarge && cut >= 0)
        lines = lines.mid(cut + 1); // a small file starts at a line
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.resize(size - lines.size());
    f.seek(size - lines.size());
    f.write(lines);
}

// The benchmark's home folder. Fixed for the whole process, as the profiles'
// listing keeps the last home it listed: a set of sessions is moved into its
// `.claude` when it is scanned and parked beside it otherwise.
const QString& benchHome()
{
    static const QString path = [] {
        static QTemporaryDir dir;
        qputenv("HOME", dir.path().toUtf8());
        return dir.path();
    }();
    return path;
}

// 50 live sessions of this very process (alive, not our child) and their transcripts.
class Home
{
public:
    explicit Home(qint64 transcriptSize)
    {
        static int homes = 0;
        const int home = ++homes;
        m_parked = benchHome() + QStringLiteral("/parked-%1").arg(home);
        QDir().mkpath(m_parked + QStringLiteral("/sessions"));
        QDir().mkpath(m_parked + QLatin1String(kProject));
        for (int i = 0; i < kSessions; ++i) {
            // Ids differ between sets: the locator remembers paths by id.
            const QString id = QStringLiteral("bench-%1-%2-%3").arg(home).arg(transcriptSize).arg(i);
            const QJsonObject file {{u"pid"_s, qint64(::getpid())}, {u"sessionId"_s, id},
                {u"cwd"_s, u"/tmp/bench/project"_s}, {u"status"_s, u"busy"_s}, {u"entrypoint"_s, u"cli"_s},
                {u"startedAt"_s, double(1765000000000 + i)}, {u"updatedAt"_s, double(1765000000000 + i)}};
            QFile f(m_parked + QStringLiteral("/sessions/%1.json").arg(i));
            if (!f.open(QIODevice::WriteOnly))
                qFatal("cannot write session file");
            f.write(QJsonDocument(file).toJson(QJsonDocument::Compact));
            m_transcripts.append(QLatin1String(kProject) + QLatin1Char('/') + id + QStringLiteral(".jsonl"));
            writeTranscript(m_parked + m_transcripts.last(), transcriptSize);
        }
    }
    ~Home()
    {
        if (s_entered == this)
            park();
        QDir(m_parked).removeRecursively();
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    // Entered, with nothing read of any transcript yet.
    void use()
    {
        enter();
        TranscriptReader::clearCache();
    }
    // The scan sees these sessions; what was read of every transcript is kept.
    void enter()
    {
        if (s_entered == this)
            return;
        if (s_entered)
            s_entered->park();
        if (!QDir().rename(m_parked, active()))
            qFatal("cannot enter %s", qPrintable(m_parked));
        s_entered = this;
    }

    // Every agent writes a turn, as they do while all 50 work.
    void write()
    {
        const QByteArray bytes = turn(++m_turns);
        // The scan tells a changed transcript by its date, which it reads to the millisecond.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1765000000).addSecs(m_turns);
        const QString folder = s_entered == this ? active() : m_parked;
        for (const QString& path : std::as_const(m_transcripts)) {
            QFile f(folder + path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size()
                || !f.setFileTime(when, QFileDevice::FileModificationTime))
                qFatal("cannot append to %s", qPrintable(folder + path));
        }
    }

private:
    static constexpr const char* kProject = "/projects/-tmp-bench-project";
    static QString active() { return benchHome() + QStringLiteral("/.claude"); }
    void park()
    {
        if (!QDir().rename(active(), m_parked))
            qFatal("cannot park %s", qPrintable(m_parked));
        s_entered = nullptr;
    }

    static inline Home* s_entered = nullptr;
    QString m_parked;
    QStringList m_transcripts; // below the profile folder
    int m_turns = 0;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Every scan reads every tail afresh, as the first scan after start does.
void scan(benchmark::State& state)
{
    static Home small(kSmall);
    static Home large(kLarge);
    Home& home = state.range(0) == kLarge ? large : small;
    home.use();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        TranscriptReader::clearCache();
        const Agents::Scan s = Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now);
        if (s.sessions.size() != kSessions)
            state.SkipWithError("sessions not found");
        benchmark::DoNotOptimize(s);
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(scan)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

// All 50 agents write a turn between two scans, in homes of small and of huge
// transcripts taken in turn. The figure is the scan's CPU time; `ratio` is the
// huge transcripts' scans over the small ones' (goal: at most 1.5).
void scanWhileWriting(benchmark::State& state)
{
    Home small(kSmall);
    Home large(kLarge);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    double smallSeconds = 0;
    double largeSeconds = 0;
    const auto timedScan = [&](Home& home, double& total) {
        home.write();
        home.enter();
        const double start = threadCpuSeconds();
        const Agents::Scan s = Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now);
        const double spent = threadCpuSeconds() - start;
        total += spent;
        if (s.sessions.size() != kSessions)
            state.SkipWithError("sessions not found");
        return spent;
    };
    // The first scan of each home reads the tails; the ones measured follow the writers.
    small.use();
    Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now);
    large.enter();
    Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now);
    for (auto _ : state) {
        const double a = timedScan(small, smallSeconds);
        const double b = timedScan(large, largeSeconds);
        state.SetIterationTime(a + b);
    }
    const double n = double(state.iterations());
    state.counters["small_ms"] = smallSeconds / n * 1000;
    state.counters["large_ms"] = largeSeconds / n * 1000;
    state.counters["ratio"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK(scanWhileWriting)->UseManualTime()->Iterations(40)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The steady state: nothing was written since the last scan.
void scanUnchanged(benchmark::State& state)
{
    static Home home(kLarge);
    home.use();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now);
    for (auto _ : state)
        benchmark::DoNotOptimize(Agents::scan(benchHome(), ProcessProbe::system(), Agents::codexRecencySeconds, now));
}
BENCHMARK(scanUnchanged)->Unit(benchmark::kMillisecond);

// The merge's steps over 50 sessions, in the registry's order.
void merge(benchmark::State& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<AgentSession> scanned;
    QHash<QString, QDateTime> modified;
    SessionMerge::HookState hooks;
    for (int i = 0; i < kSessions; ++i) {
        AgentSession s;
        s.id = s.sessionID = QStringLiteral("bench-%1").arg(i);
        s.tool = i % 5 == 0 ? AgentSession::Tool::codex : AgentSession::Tool::claude;
        s.name = QStringLiteral("project");
        s.cwd = QStringLiteral("/tmp/bench/project");
        s.status = AgentSession::Status(i % 4);
        s.updated = now.addSecs(-i * 30);
        s.started = now.addSecs(-i * 60);
        s.summary = QStringLiteral("Fixed step %1").arg(i);
        scanned.append(s);
        modified.insert(s.sessionID, s.updated);
        if (i % 7 == 0)
            hooks.waiting.insert(s.sessionID, {QStringLiteral("permission prompt"), now.addSecs(-5)});
    }
    QHash<QString, QDateTime> acknowledged;
    SessionMerge::Memory memory;
    QList<AgentSession> published;
    for (auto _ : state) {
        QList<AgentSession> list = SessionMerge::filter(scanned, {}, {});
        SessionMerge::applyHooks(list, hooks, modified);
        SessionMerge::applyYourTurn(list, acknowledged, now);
        SessionMerge::sort(list);
        SessionMerge::applyBriefs(list, false, {}, {});
        benchmark::DoNotOptimize(SessionMerge::applyTurns(list, memory, acknowledged, now));
        SessionMerge::remember(list, memory);
        if (list != published)
            published = std::move(list);
    }
}
BENCHMARK(merge)->Unit(benchmark::kMicrosecond);

} // namespace

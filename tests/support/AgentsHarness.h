#pragma once

#include "AgentsTestUtil.h"
#include "HookTestUtil.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeNotifier.h"

#include "agents/AgentBridge.h"
#include "agents/Agents.h"
#include "agents/SessionControl.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

// A registry on injected scans, clock, front application, hosts, pane answers and
// notifier, with its timers off unless asked: tests drive scans and checks themselves.
class AgentsHarness
{
public:
    using Session = AgentSession;
    using Pane = Agents::Pane;

    explicit AgentsHarness(bool start = true)
    {
        if (start)
            create();
    }
    // The registry goes first: a scan still running on its queue reads the fakes below.
    ~AgentsHarness()
    {
        spy.reset();
        agents.reset();
    }
    AgentsHarness(const AgentsHarness&) = delete;
    AgentsHarness& operator=(const AgentsHarness&) = delete;

    void create()
    {
        settings = std::make_unique<Settings>(*defaults);
        Agents::Services s;
        s.clock = &clock;
        s.home = TestSupport::homeDir();
        s.defaults = defaults;
        s.settings = settings.get();
        s.startTimers = timers;
        // Fast timers, and no folders to watch: the scans are the test's.
        s.scanEveryMs = 20;
        s.lookEveryMs = lookEveryMs;
        s.sessionFolders = [] { return QStringList(); };
        s.completionShownMs = completionMs;
        quint64 epoch = 0;
        {
            QMutexLocker lock(&m_mutex);
            epoch = ++m_epoch; // a scan of an earlier registry counts for nothing
            m_readings.clear();
            m_applied = -1;
        }
        s.scan = [this, epoch] {
            QMutexLocker lock(&m_mutex);
            if (epoch == m_epoch)
                m_readings.append(m_set);
            return m_scan;
        };
        s.frontApplication = [this] {
            QMutexLocker lock(&m_mutex);
            return m_front;
        };
        s.hostAppIDs = [this](const Session& session) {
            ++hostQueries;
            if (onHostQuery)
                onHostQuery();
            QMutexLocker lock(&m_mutex);
            return m_hosts.value(session.id);
        };
        s.processOf = [](const Session& session) { return session.pid; };
        s.paneOfProcess
            = [this](qint32, const QString&, const std::optional<QString>&, const QStringList&) { return pane.load(); };
        s.paneOfSession = [this](const Session&, const QString&, const QStringList&) {
            ++paneQueries;
            return pane.load();
        };
        s.focus = [this](const Session& session) { focused.append(session.id); };
        s.endSession = [control = SessionControl::realServices(nullptr)](const Session& session) {
            const auto error = SessionControl::end(session, control);
            return error ? std::optional<QString>(error->description()) : std::nullopt;
        };
        s.notifier = &notifier;
        s.claudePath = [] { return std::optional<QString>(); };
        s.briefsEnabled = [this] { return briefsOn.load(); };
        s.isPanelOpen = [this] { return panelOpen.load(); };
        agents = std::make_unique<Agents>(&bridge, s);
        // Scans run one at a time, each merged with one scanned(): the merged
        // one is the oldest read not yet merged.
        QObject::connect(agents.get(), &Agents::scanned, agents.get(), [this] {
            QMutexLocker lock(&m_mutex);
            if (!m_readings.isEmpty())
                m_applied = qint64(m_readings.takeFirst());
        });
        spy = std::make_unique<QSignalSpy>(agents.get(), &Agents::sessionsChanged);
        waitForScan();
    }

    void setScan(const QList<Session>& sessions, const QHash<QString, QDateTime>& modified = {})
    {
        QMutexLocker lock(&m_mutex);
        m_scan.sessions = sessions;
        m_scan.transcriptModified = modified;
        ++m_set;
    }

    // Scans (with what setScan gave) and waits until the result is merged.
    void scan(const QList<Session>& sessions)
    {
        setScan(sessions);
        agents->refresh();
        waitForScan();
    }

    // Waits until a scan that read the last setScan() is merged: one already
    // running when it was set may have read what was there before.
    bool waitForScan()
    {
        qint64 target = 0;
        {
            QMutexLocker lock(&m_mutex);
            target = qint64(m_set);
        }
        return TestSupport::waitUntil([&] {
            QMutexLocker lock(&m_mutex);
            return m_applied >= target;
        });
    }

    void setFront(std::optional<QString> front)
    {
        QMutexLocker lock(&m_mutex);
        m_front = std::move(front);
    }
    void setHosts(const QString& id, const QSet<QString>& hosts)
    {
        QMutexLocker lock(&m_mutex);
        m_hosts.insert(id, hosts);
    }

    std::optional<Session> find(const QString& id) const
    {
        for (const auto& s : agents->sessions())
            if (s.id == id)
                return s;
        return std::nullopt;
    }
    AgentSession::Status statusOf(const QString& id) const { return find(id).value().status; }

    static Session claude(const QString& sessionID, AgentSession::Status status, const QDateTime& updated)
    {
        Session s;
        s.id = QStringLiteral("claude:") + sessionID;
        s.sessionID = sessionID;
        s.tool = AgentSession::Tool::claude;
        s.name = sessionID;
        s.cwd = QStringLiteral("/work/") + sessionID;
        s.status = status;
        s.updated = updated;
        s.started = updated.addSecs(-600);
        s.pid = 4242;
        return s;
    }

    FakeClock clock;
    FakeNotifier notifier;
    QTemporaryDir defaultsDir;
    UserDefaults ownDefaults {defaultsDir.filePath(QStringLiteral("defaults.json"))};
    // The hook token's store: the harness's own, as each test's folders are.
    SecureStore store {defaultsDir.filePath(QStringLiteral("secrets.json"))};
    // The registry's settings: its own; another harness's to see what that one stored (set before create()).
    UserDefaults* defaults = &ownDefaults;
    // The preferences in `defaults`, made by create().
    std::unique_ptr<Settings> settings;
    HookTest::HookFolder hookFolder; // its own socket: several bridges may live in one test
    // What the bridge and the registry ask of the notch: no panel, closed.
    std::atomic<bool> presentsApprovals {false};
    std::atomic<bool> panelOpen {false};
    AgentBridge bridge {hookFolder.path(), store, ownDefaults, Clock::system(),
        AgentBridge::Services {[this] { return presentsApprovals.load(); },
            [this](qint32 pid) { focusedProcesses.append(pid); }, TestSupport::homeDir()}};
    std::atomic<Pane> pane {Pane::unknown};
    std::atomic<bool> briefsOn {false};
    std::atomic<int> hostQueries {0};
    // Runs on the check's thread at each of those queries (set before the check).
    std::function<void()> onHostQuery;
    std::atomic<int> paneQueries {0};
    QStringList focused;
    QList<qint32> focusedProcesses;
    int completionMs = 6000;
    // The registry's own timers (set before create()); off: the test scans and checks.
    bool timers = false;
    // The where-you-look check's repeat (set before create()).
    int lookEveryMs = 20;
    std::unique_ptr<Agents> agents;
    std::unique_ptr<QSignalSpy> spy;

private:
    QMutex m_mutex;
    Agents::Scan m_scan;
    quint64 m_set = 0; // how often setScan() was called
    quint64 m_epoch = 0; // the registry made last
    QList<quint64> m_readings; // what each scan not yet merged read of m_set, oldest first
    qint64 m_applied = -1; // what the scan merged last read; -1: none merged yet
    std::optional<QString> m_front;
    QHash<QString, QSet<QString>> m_hosts;
};

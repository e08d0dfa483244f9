// A burst of images dropped into the watched screenshot folder by another
// program: 10,000 small PNGs, or 64 large ones, then one real screenshot saved
// right after. Reports the main thread's longest stall (how late a 5 ms tick
// came), the memory the burst added (resident after it settled, and the peak)
// and whether the screenshot saved after the burst was offered.
// Goals: stall under 50 ms, growth under 50 MB, the late screenshot offered.
// Run one case per process (--benchmark_filter), so each starts from a fresh heap.
#include "desk/Screenshots.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include "ProcessMemory.h"
#include "ScreenshotServices.h"
#include "fakes/FakeClock.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray burstPng(int width, int height, bool busy)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    if (busy) {
        // Something like a screen: panels, lines of text-like marks and a photo-like corner.
        QPainter p(&image);
        QRandomGenerator random(7);
        for (int i = 0; i < 400; ++i)
            p.fillRect(random.bounded(width), random.bounded(height), random.bounded(400), random.bounded(30),
                QColor::fromRgb(random.generate()));
        for (int y = 0; y < height / 4; ++y)
            for (int x = 0; x < width / 4; ++x)
                image.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool burstWrite(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

void runBurst(benchmark::State& state, int count, QSize size, bool busy)
{
    const QByteArray image = burstPng(size.width(), size.height(), busy);
    const QByteArray late = burstPng(1920, 1080, true);
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Screenshots"));
        QDir().mkpath(folder);
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        Settings settings(defaults);
        FakeClock clock(QDateTime::currentDateTimeUtc());
        Screenshots model(settings, TestSupport::screenshotServices(clock, dir.filePath(QStringLiteral("own"))));
        model.setFolder(QUrl::fromLocalFile(folder));
        model.start();
        const QString latePath = folder + QStringLiteral("/Screenshot late.png");
        bool lateOffered = false;
        QObject::connect(&model, &Screenshots::shotsChanged, [&] {
            for (const auto& shot : model.shots())
                lateOffered = lateOffered || shot.url.toLocalFile() == latePath;
        });

        ProcessMemory::resetPeak();
        const double rssBefore = ProcessMemory::statusKiB("VmRSS:");
        QElapsedTimer ticks;
        qint64 lastTick = 0;
        qint64 worstStall = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = ticks.elapsed();
            worstStall = qMax(worstStall, now - lastTick - 5);
            lastTick = now;
        });
        ticks.start();
        tick.start();

        std::atomic<bool> written {false};
        QElapsedTimer wall;
        wall.start();
        std::thread writer([&] {
            for (int i = 0; i < count; ++i)
                burstWrite(folder + QStringLiteral("/burst-%1.png").arg(i, 5, 10, QLatin1Char('0')), image);
            burstWrite(latePath, late);
            written = true;
        });
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        qint64 offeredAt = -1;
        qint64 settleUntil = -1;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (lateOffered && offeredAt < 0) {
                offeredAt = wall.elapsed();
                // The rescans after the last event, then the pool's leftovers.
                settleUntil = offeredAt + 3000;
            }
            if ((settleUntil >= 0 && wall.elapsed() > settleUntil) || wall.elapsed() > 180'000)
                loop.quit();
        });
        poll.start();
        loop.exec();
        writer.join();
        tick.stop();

        state.counters["files"] = count;
        state.counters["late_offered"] = lateOffered ? 1 : 0;
        state.counters["late_offer_ms"] = double(offeredAt);
        state.counters["stall_ms"] = double(worstStall);
        state.counters["rss_growth_MB"] = (ProcessMemory::statusKiB("VmRSS:") - rssBefore) / 1024.0;
        state.counters["peak_growth_MB"] = (ProcessMemory::statusKiB("VmHWM:") - rssBefore) / 1024.0;
        state.counters["shots"] = double(model.shots().size());
        state.counters["rescans"] = double(model.scansFinished());
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
        model.stop();
    }
}

void BM_ScreenshotBurstSmall(benchmark::State& state)
{
    runBurst(state, qEnvironmentVariableIntValue("BURST_COUNT") ?: 10'000, QSize(40, 30), false);
}

void BM_ScreenshotBurstLarge(benchmark::State& state)
{
    runBurst(state, 64, QSize(3840, 2160), true);
}

} // namespace

BENCHMARK(BM_ScreenshotBurstSmall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotBurstLarge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

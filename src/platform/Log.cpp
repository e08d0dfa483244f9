/*
 * Sends plain lines to stderr and syslog, or only to a replacement sink while one is set, and puts
 * a filter for one Qt warning ahead of the earlier message handler.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdio>
#include <syslog.h>

Q_LOGGING_CATEGORY(lcPlatform, "app.quorbel.platform")

namespace Log {

static std::atomic<SystemSink> s_sink {nullptr};

namespace {

QtMessageHandler s_qtHandler = nullptr;

void withoutRuntimeFolderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    s_qtHandler(type, context, message);
}

} // namespace

void quietRuntimeFolderWarnings()
{
    // A second install would return this filter itself as the previous handler, and it would then
    // call itself without end.
    if (!s_qtHandler)
        s_qtHandler = qInstallMessageHandler(withoutRuntimeFolderWarnings);
}

void setSystemSinkForTesting(SystemSink sink)
{
    s_sink.store(sink);
}

void system(const QString& line)
{
    if (auto sink = s_sink.load()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    syslog(LOG_NOTICE, "%s", bytes.constData());
}

} // namespace Log

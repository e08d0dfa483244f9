#include "platform/Log.h"

#include <atomic>
#include <cstdio>
#include <syslog.h>

Q_LOGGING_CATEGORY(lcApp, "app.quorbel.app")
Q_LOGGING_CATEGORY(lcFix, "app.quorbel.fix")
Q_LOGGING_CATEGORY(lcReview, "app.quorbel.review")
Q_LOGGING_CATEGORY(lcScreenshot, "app.quorbel.screenshot")
Q_LOGGING_CATEGORY(lcBrief, "app.quorbel.brief")
Q_LOGGING_CATEGORY(lcFocus, "app.quorbel.focus")
Q_LOGGING_CATEGORY(lcHooks, "app.quorbel.hooks")
Q_LOGGING_CATEGORY(lcAgents, "app.quorbel.agents")
Q_LOGGING_CATEGORY(lcGitHub, "app.quorbel.github")
Q_LOGGING_CATEGORY(lcNotch, "app.quorbel.notch")

namespace Log {

static std::atomic<SystemSink> s_sink{nullptr};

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

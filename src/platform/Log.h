#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per feature, under "app.quorbel".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcFix)
Q_DECLARE_LOGGING_CATEGORY(lcReview)
Q_DECLARE_LOGGING_CATEGORY(lcScreenshot)
Q_DECLARE_LOGGING_CATEGORY(lcBrief)
Q_DECLARE_LOGGING_CATEGORY(lcFocus)
Q_DECLARE_LOGGING_CATEGORY(lcHooks)
Q_DECLARE_LOGGING_CATEGORY(lcAgents)
Q_DECLARE_LOGGING_CATEGORY(lcGitHub)
Q_DECLARE_LOGGING_CATEGORY(lcNotch)

namespace Log {

// A plain line for the system log (lines that begin with the product name,
// "Quorbel hook server: ..."): written to stderr and to syslog.
void system(const QString& line);

// Tests capture system-log lines here instead of syslog when set.
using SystemSink = void (*)(const QString&);
void setSystemSinkForTesting(SystemSink sink);

} // namespace Log

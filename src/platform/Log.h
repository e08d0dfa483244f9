#pragma once

#include <QLoggingCategory>
#include <QString>

// The platform layer's own category, "app.quorbel.platform"; each feature folder
// declares its own in <folder>/Logging.h.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

namespace Log {

// A plain line for the system log (lines that begin with the product name,
// "Quorbel hook server: ..."): written to stderr and to syslog.
void system(const QString& line);

// Drops Qt's own warning that XDG_RUNTIME_DIR is not set, which Qt repeats
// each time it looks for the folder: Quorbel says once where it goes instead.
// Called once by the program entry, before the application object exists.
void quietRuntimeFolderWarnings();

// Tests capture system-log lines here instead of syslog when set.
using SystemSink = void (*)(const QString&);
void setSystemSinkForTesting(SystemSink sink);

} // namespace Log

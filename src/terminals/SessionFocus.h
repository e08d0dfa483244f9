#pragma once

#include "platform/ProcessTable.h"

#include <QMap>
#include <QString>

#include <optional>

// Finds and brings forward the terminal in which a coding agent runs. The
// process reads below never fail: a process that has ended, belongs to another
// user or cannot be read gives no result or an empty one. Any thread.
namespace SessionFocus {

using ProcessArgs = ProcessTable::Args;
using Environment = QMap<QString, QString>;

std::optional<ProcessArgs> processArgs(qint32 pid);
// Variable name to value; empty when the process cannot be read.
Environment environment(qint32 pid);
// The controlling terminal's device, beginning "/dev/".
std::optional<QString> ttyPath(qint32 pid);
std::optional<qint32> parentPID(qint32 pid);

// The bundle identifier (the key of the application identity table) of the
// terminal that hosts a process with this environment.
std::optional<QString> terminalBundleID(const Environment& env);
std::optional<QString> terminalBundleID(qint32 pid);

// TERM_PROGRAM value to bundle identifier; none for values not in the table.
std::optional<QString> bundleIDForTermProgram(const QString& termProgram);

} // namespace SessionFocus

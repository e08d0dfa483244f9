#pragma once

#include "agents/Agents.h"
#include "platform/ProcessTable.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace OrcaTerminal {
class TerminalList;
}

// The process side of ending a session: a Claude Code session is stopped by
// closing its Orca pane or with SIGTERM; a Codex thread is never touched.
// Blocking; call off the main thread.
namespace SessionControl {

struct EndError
{
    enum class Kind { failed, notRunning };
    Kind kind = Kind::failed;
    QString text; // for `failed`: "Couldn't stop the session (<reason>)."

    static EndError failed(const QString& reason);
    static EndError notRunning();
    QString description() const;
    bool operator==(const EndError&) const = default;
};

// The process reads and Orca calls that the checks below use; tests give others.
struct Services
{
    std::function<std::optional<ProcessTable::Args>(qint32)> processArgs;
    std::function<std::optional<qint32>(qint32)> parentPID;
    std::function<bool(qint32)> hasOrcaHandle;
    std::function<bool(qint32)> closeOrcaPane;
};
// The ones that read this machine's processes and drive the orca tool, looking
// its panes up in `orcaList` (none: listed each time).
Services realServices(std::shared_ptr<OrcaTerminal::TerminalList> orcaList);

// None when the session was stopped or nothing was to be done.
std::optional<EndError> end(const Agents::Session& session, const Services& services);

// Whether the process is a Claude Code agent.
bool isClaude(qint32 pid, const Services& services);
// Whether an ancestor (at most 12 up) is Orca's terminal host.
bool ownsOrcaPane(qint32 pid, const Services& services);

// The pure test on an executable path and argument vector.
bool isClaudeProcess(const ProcessTable::Args& args);

} // namespace SessionControl

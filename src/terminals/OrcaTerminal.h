#pragma once

#include "platform/ProgramEnvironment.h"
#include "terminals/PaneFocus.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class Clock;

// The Orca terminal pane in which an agent process runs, found from the agent's
// environment and driven through the orca tool. Blocking; background queues only.
namespace OrcaTerminal {

// Orca's terminal list, kept for 5 s on the clock it is given, so that the pane
// questions of one moment list once. Any thread. The functions below take one,
// or none to list each time.
class TerminalList final
{
public:
    // Orca's tool is looked for along the program's PATH, after the places it
    // lies in.
    TerminalList(const Clock& clock, ProgramEnvironment program)
        : m_clock(clock)
        , m_program(std::move(program))
    {
    }
    // The list `cli` gives, or the one kept from less than 5 s ago.
    QJsonArray terminals(const QString& cli);
    const ProgramEnvironment& program() const { return m_program; }

private:
    const Clock& m_clock;
    const ProgramEnvironment m_program;
    QMutex m_lock;
    std::optional<std::pair<QDateTime, QJsonArray>> m_kept;
};

struct Screen
{
    QStringList lines; // the last lines of the pane, oldest first
    bool isLive = false;
    bool operator==(const Screen&) const = default;
};

struct Handle
{
    QString handle;
    QString cli;
    bool operator==(const Handle&) const = default;
};

std::optional<Handle> handle(qint32 pid, TerminalList* list);
bool focus(qint32 pid, TerminalList* list);
bool close(qint32 pid, TerminalList* list);
// Types the text and presses Return.
bool send(const QString& text, qint32 pid, TerminalList* list);
// Types the text without Return.
bool type(const QString& text, qint32 pid, TerminalList* list);
std::optional<Screen> screen(qint32 pid, int maxLines, TerminalList* list);
// inFront or elsewhere; none when Orca cannot tell. Never unknown.
std::optional<PaneFocus::State> focusState(qint32 pid, TerminalList* list);

// Pure pieces, exposed for tests.
// "tab:leaf" to its two parts; none unless both are non-empty.
std::optional<std::pair<QString, QString>> splitPane(const QString& pane);
std::optional<Screen> parseScreen(const QJsonObject& result, int maxLines);
std::optional<PaneFocus::State> focusState(
    const QString& pane, const QJsonArray& terminals, const QJsonArray& worktrees);

} // namespace OrcaTerminal

#pragma once

#include "terminals/PaneFocus.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

class Clock;

// The Orca terminal pane in which an agent process runs, found from the agent's
// environment and driven through the orca tool. Blocking; background queues only.
namespace OrcaTerminal {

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

std::optional<Handle> handle(qint32 pid);
bool focus(qint32 pid);
bool close(qint32 pid);
// Types the text and presses Return.
bool send(const QString& text, qint32 pid);
// Types the text without Return.
bool type(const QString& text, qint32 pid);
std::optional<Screen> screen(qint32 pid, int maxLines);
// inFront or elsewhere; none when Orca cannot tell. Never unknown.
std::optional<PaneFocus::State> focusState(qint32 pid);

// Pure pieces, exposed for tests.
// "tab:leaf" to its two parts; none unless both are non-empty.
std::optional<std::pair<QString, QString>> splitPane(const QString& pane);
std::optional<Screen> parseScreen(const QJsonObject& result, int maxLines);
std::optional<PaneFocus::State> focusState(
    const QString& pane, const QJsonArray& terminals, const QJsonArray& worktrees);

// The terminal list is cached for 5 s on the clock the application hands in;
// without one it is listed each time.
void setClock(const Clock* clock);
void clearCache();

} // namespace OrcaTerminal

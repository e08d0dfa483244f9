#pragma once

#include "sessions/AgentSession.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class Notifier;

// A finished turn: the user notification that announces it, and where the
// session's terminal lives, for telling whether the user watched it end.
namespace FinishedTurn {

struct Notice
{
    QString identifier;
    QString title;
    QString subtitle;
    std::optional<QString> body;
    QVariantMap userInfo;
    bool operator==(const Notice&) const = default;
};

// The notification of a turn of `duration` seconds.
Notice notice(const AgentSession& session, double duration, const QDateTime& now);
// Posts it once notifications are allowed; no sound.
void notify(Notifier& notifier, const Notice& notice);

using ProcessOf = std::function<std::optional<qint32>(const AgentSession&)>;

// Host application identifiers of the terminal environment of a process.
QSet<QString> hostAppIDs(qint32 pid);
// Of a session, given how to find a Codex session's command-line process.
QSet<QString> hostAppIDs(const AgentSession& session, const ProcessOf& processOf);
// Besides what the agent's environment names, the application whose window
// owns one of the agent's parent processes (`windowOwner`): terminals here
// rarely set TERM_PROGRAM.
QSet<QString> hostAppIDs(const AgentSession& session, const ProcessOf& processOf,
    const std::function<std::optional<QString>(qint32 pid)>& windowOwner);

// Whether a missed turn is likely when the pane check cannot tell.
bool missedWhenUnsure(const AgentSession& session, const QList<AgentSession>& neighbours, const QString& front,
    const std::optional<QString>& lastPrompted, const std::function<QSet<QString>(const AgentSession&)>& hosts);

} // namespace FinishedTurn

#pragma once

#include "agents/Agents.h"
#include "agents/TranscriptReader.h"
#include "platform/ProcessProbe.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Claude Code's live sessions: one small JSON file per running interactive session
// in each profile's "sessions" folder. Runs on the registry's scan queue.
namespace ClaudeSessions {

struct Found
{
    Agents::Session session;
    std::optional<QDateTime> transcriptModified;
};

// Every accepted session file of every profile, in profile and listing order; one
// session per session id (the most recently updated file wins).
QList<Found> discover(const QString& home, const ProcessProbe& probe);

// Parses a live-session file: a JSON object with at least one key.
std::optional<QJsonObject> parseFile(const QByteArray& bytes);

// Whether the file describes an interactive agent whose process is the one now
// running under its pid (its "procStart" in either form).
bool isAgent(const QJsonObject& file, const ProcessStart& alive);

// "EEE MMM d HH:mm:ss yyyy" read as UTC, runs of spaces allowed.
std::optional<QDateTime> procStartDate(const QString& text);

// The file's status: "status" mapped, then "tempo" = "blocked" or a non-empty "needs".
Agents::Status status(const QJsonObject& file);

// "pid" as a signed 32-bit integer; none when absent or not a number.
std::optional<qint32> pid(const QJsonObject& file);

// "sessionId", else the pid's decimal text; none when it is not a safe id.
std::optional<QString> sessionID(const QJsonObject& file);

// The session a file describes, given its transcript's summary (no process checks).
std::optional<Agents::Session> session(
    const QJsonObject& file, const std::optional<QString>& profile, const TranscriptReader::Summary& summary);

} // namespace ClaudeSessions

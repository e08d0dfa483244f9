#pragma once

#include "agents/Agents.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A bounded digest of a Claude Code session's recent turn: what a brief is
// written from, and what decides whether a new brief is needed.
namespace BriefDigest {

struct Digest
{
    std::optional<QString> request; // the user's latest request, at most 600 characters
    QStringList said; // the agent's last three texts of the turn, oldest first
    QStringList actions; // its last fifteen tool actions, oldest first
    bool operator==(const Digest&) const = default;
};

// The digest of the last 512 KiB of the session's transcript.
std::optional<Digest> read(const QString& home, const QString& sessionID);

// The digest of transcript lines, oldest first; none when nothing usable.
std::optional<Digest> make(const QList<QByteArray>& lines);

// The text sent to the model.
QString text(const Digest& digest, Agents::Status status);

// One line for a tool use: "Bash: Run tests", "Read: src/main.c", "github create_issue".
QString action(const QString& name, const QJsonObject& input);

// A user message's text as a request; none for tool results and injected context.
std::optional<QString> userText(const QJsonValue& content);

// The last two parts of a path.
QString shortPath(const QString& path);

} // namespace BriefDigest

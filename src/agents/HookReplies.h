#pragma once

#include "agents/AgentBridge.h"
#include "agents/HookServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The pure parts of the hook bridge: reading hook bodies and building replies. Thread-safe.
namespace HookReplies {

// The PermissionRequest reply that carries a decision.
QJsonObject permissionOutput(const QJsonObject& decision);
// The usable entries of a tool input's "questions".
QList<AgentBridge::Question::Item> questionItems(const QJsonObject& input);
// The hook reply that allows the question tool with the user's answers.
QJsonObject answerOutput(const QJsonValue& questions, const QMap<QString, QString>& answers);
// The reply the server can give on its own thread, without a decision: stops,
// notifications (handed on afterwards for their state), subagents' calls,
// calls that cannot become a card, unknown paths.
std::optional<HookServer::Immediate> immediateReply(const QString& path, const HookServer::Body& body);
// What Always Allow grants of a request's "permission_suggestions": its rule
// and directory additions; none when there are none.
std::optional<QJsonArray> alwaysAllowUpdates(const QJsonValue& suggestions);
// What an approval card names: the command, file, address... else the input, else the tool.
QString subject(const QString& tool, const QJsonObject& input);
// Canonical JSON of an object or array (sorted keys, compact); empty for anything else.
QString inputKey(const QJsonValue& value);

} // namespace HookReplies

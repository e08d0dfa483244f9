/*
 * Holds the rules for answering Claude Code's hook calls and the JSON shapes of the replies.
 * immediateReply() decides by path and body whether a call can be answered on the spot; no value
 * means it needs a decision from elsewhere. The output builders wrap such a decision, while the
 * other functions pull questions, a subject line and permission updates out of the call's input.
 * They keep no state and treat fields of the wrong type as absent.
 */
#include "agents/HookReplies.h"

#include "agents/HookWire.h"
#include "platform/Words.h"

#include <QJsonArray>

namespace {

constexpr int kSubjectLength = 300;

bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // An empty array passes, while a single element that isn't an object rejects the whole array.
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

} // namespace

QJsonObject HookReplies::permissionOutput(const QJsonObject& decision)
{
    return {{QStringLiteral("hookSpecificOutput"),
        QJsonObject {{QStringLiteral("hookEventName"), QStringLiteral("PermissionRequest")},
            {QStringLiteral("decision"), decision}}}};
}

QJsonObject HookReplies::answerOutput(const QJsonValue& questions, const QMap<QString, QString>& answers)
{
    QJsonObject answerObject;
    for (auto it = answers.begin(); it != answers.end(); ++it)
        answerObject.insert(it.key(), it.value());
    return {{QStringLiteral("hookSpecificOutput"),
        QJsonObject {{QStringLiteral("hookEventName"), QStringLiteral("PreToolUse")},
            {QStringLiteral("permissionDecision"), QStringLiteral("allow")},
            {QStringLiteral("updatedInput"),
                QJsonObject {{QStringLiteral("questions"), questions}, {QStringLiteral("answers"), answerObject}}}}}};
}

QList<AgentBridge::Question::Item> HookReplies::questionItems(const QJsonObject& input)
{
    const QJsonValue questions = input.value(QStringLiteral("questions"));
    // One malformed element voids the whole list, whereas an object that merely lacks its question
    // text is skipped on its own below.
    if (!isArrayOfObjects(questions))
        return {};
    using Item = AgentBridge::Question::Item;
    QList<Item> out;
    for (const QJsonValue& value : questions.toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue text = entry.value(QStringLiteral("question"));
        if (!text.isString())
            continue;
        Item item;
        item.question = text.toString();
        item.header = entry.value(QStringLiteral("header")).toString(); // empty unless a string
        item.multiSelect = entry.value(QStringLiteral("multiSelect")).toBool(false);
        const QJsonValue options = entry.value(QStringLiteral("options"));
        // Unusable options don't cost the question: it is kept with none to choose from.
        if (isArrayOfObjects(options)) {
            for (const QJsonValue& o : options.toArray()) {
                const QJsonObject option = o.toObject();
                const QJsonValue label = option.value(QStringLiteral("label"));
                // An option needs a label, but its description may be missing and is then empty.
                if (!label.isString())
                    continue;
                item.options.append({label.toString(), option.value(QStringLiteral("description")).toString()});
            }
        }
        out.append(item);
    }
    return out;
}

QString HookReplies::subject(const QString& tool, const QJsonObject& input)
{
    static const char* const keys[] = {"command", "file_path", "path", "url", "pattern", "query", "prompt"};
    // The order is the priority: an input with both "path" and "pattern" gives the path. A value
    // found here is returned whole; only the JSON fallback is cut to 300 characters.
    for (const char* key : keys) {
        const QJsonValue v = input.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
    }
    const QString json = QString::fromUtf8(HookWire::serialize(input));
    // An input without members says nothing, so the tool's name serves instead.
    if (json != QLatin1String("{}"))
        return Words::leftCharacters(json, kSubjectLength);
    return tool;
}

QString HookReplies::inputKey(const QJsonValue& value)
{
    return QString::fromUtf8(HookWire::serializeValue(value));
}

std::optional<QJsonArray> HookReplies::alwaysAllowUpdates(const QJsonValue& suggestions)
{
    if (!suggestions.isArray())
        return std::nullopt;
    // Rules and directories only: a suggested mode change ("setMode acceptEdits")
    // would widen the whole session, which the user did not choose here.
    QJsonArray kept;
    for (const QJsonValue& value : suggestions.toArray()) {
        // An entry that isn't an object reads as an empty type and is dropped.
        const QString type = value.toObject().value(QStringLiteral("type")).toString();
        if (type == QLatin1String("addRules") || type == QLatin1String("addDirectories"))
            kept.append(value);
    }
    // Nothing left to keep looks the same to the caller as no suggestions at all.
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

std::optional<HookServer::Immediate> HookReplies::immediateReply(const QString& path, const HookServer::Body& body)
{
    const HookServer::Immediate empty {QJsonObject {}, false};
    // Decided by the path alone: answered before the body is even parsed.
    if (path == QLatin1String("/claude/notification") || path == QLatin1String("/claude/stop"))
        return HookServer::Immediate {QJsonObject {}, true}; // the state they carry is still taken in
    if (path == QLatin1String("/claude/permission")) {
        const QJsonValue tool = body().value(QStringLiteral("tool_name"));
        // The mere presence of agent_id is enough, whatever its value. AskUserQuestion gets an
        // empty reply here because questions have a path of their own below.
        if (body().contains(QStringLiteral("agent_id"))
            || (tool.isString() && tool.toString() == QLatin1String("AskUserQuestion")))
            return empty;
        return std::nullopt;
    }
    if (path == QLatin1String("/claude/question")) {
        const QJsonValue inputValue = body().value(QStringLiteral("tool_input"));
        const QJsonObject input = inputValue.isObject() ? inputValue.toObject() : QJsonObject {};
        // A call is left open only if at least one question can be shown; otherwise it would wait
        // for an answer nobody could give.
        if (body().contains(QStringLiteral("agent_id")) || !input.contains(QStringLiteral("questions"))
            || questionItems(input).isEmpty())
            return empty;
        return std::nullopt;
    }
    // An unknown path gets an error at once, so such a call is never left waiting.
    return HookServer::Immediate {QJsonObject {{QStringLiteral("error"), QStringLiteral("unknown hook")}}, false};
}

/*
 * Reduces the tail of a session transcript to the latest request, the last agent texts and the
 * last tool actions, and renders them as plain text. read finds the transcript and passes its
 * lines to make, which walks them oldest first and starts over at each new request, so what
 * remains belongs to the last turn. text then joins the digest and a status into paragraphs.
 * Request, texts and action details are cut to fixed lengths and both lists to fixed counts, which
 * bounds the digest however long the turn was.
 */
#include "agents/BriefDigest.h"

#include "agents/Brief.h"
#include "agents/TranscriptLocator.h"
#include "agents/TranscriptReader.h"

#include <QJsonArray>

namespace BriefDigest {

namespace {

constexpr int maxRequest = 600;
constexpr int maxSaid = 300;
constexpr int keptSaid = 3;
constexpr int keptActions = 15;
constexpr int maxDetail = 120;

// A missing key, a value that is not a string and an empty string all give nullopt, so action can
// fall back with a single test.
std::optional<QString> member(const QJsonObject& input, const char* key)
{
    const QJsonValue v = input.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

// Leading blank lines are skipped, so a command that begins with a line break still yields a
// detail.
std::optional<QString> firstLine(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return std::nullopt;
}

} // namespace

QString shortPath(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/home/a/src/main.c" gives "src/main.c". The max keeps the start at 0 when there are fewer
    // than two parts, so "main.c" comes back unchanged.
    return parts.mid(std::max<qsizetype>(0, parts.size() - 2)).join(QLatin1Char('/'));
}

QString action(const QString& name, const QJsonObject& input)
{
    std::optional<QString> detail;
    if (name == QLatin1String("Bash")) {
        // The description wins over the command; a command of several lines is shown by its first
        // line with text.
        detail = member(input, "description");
        if (!detail)
            if (const auto command = member(input, "command"))
                detail = firstLine(*command);
    } else if (name == QLatin1String("Read") || name == QLatin1String("Edit") || name == QLatin1String("Write")
        || name == QLatin1String("NotebookEdit")) {
        if (const auto path = member(input, "file_path"))
            detail = shortPath(*path);
    } else if (name == QLatin1String("Grep") || name == QLatin1String("Glob")) {
        detail = member(input, "pattern");
    } else if (name == QLatin1String("Task") || name == QLatin1String("Agent")) {
        detail = member(input, "description");
    } else if (name == QLatin1String("WebSearch")) {
        detail = member(input, "query");
    } else if (name == QLatin1String("WebFetch")) {
        detail = member(input, "url");
    }
    QString label = name;
    // "mcp__github__create_issue" loses its five-character prefix and becomes "github
    // create_issue"; single underscores stay.
    if (label.startsWith(QLatin1String("mcp__")))
        label = label.mid(5).replace(QLatin1String("__"), QLatin1String(" "));
    // Tools without a branch above, and known tools whose input lacks the expected member, are
    // shown by their label alone.
    if (!detail || detail->isEmpty())
        return label;
    return label + QStringLiteral(": ") + Brief::prefix(*detail, maxDetail);
}

std::optional<QString> userText(const QJsonValue& content)
{
    QString text;
    if (content.isString()) {
        text = content.toString();
    } else if (content.isArray()) {
        QStringList texts;
        for (const QJsonValue& item : content.toArray()) {
            const QJsonObject o = item.toObject();
            const QString type = o.value(QLatin1String("type")).toString();
            // Tool results are recorded as user messages. One such item rejects the whole message,
            // even if text came before it; otherwise make would take it for a new request and
            // clear the turn.
            if (type == QLatin1String("tool_result"))
                return std::nullopt;
            if (type == QLatin1String("text") && o.value(QLatin1String("text")).isString())
                texts.append(o.value(QLatin1String("text")).toString());
        }
        text = texts.join(QLatin1Char('\n'));
    } else {
        return std::nullopt;
    }
    text = text.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('<')))
        return std::nullopt;
    return text;
}

std::optional<Digest> make(const QList<QByteArray>& lines)
{
    Digest d;
    for (const QByteArray& line : lines) {
        const auto entry = TranscriptReader::parseObject(line);
        if (!entry)
            continue;
        // Only a literal true skips the entry, so a missing flag counts as the main conversation.
        // The isMeta test below works the same way.
        if (entry->value(QLatin1String("isSidechain")) == QJsonValue(true))
            continue;
        const QJsonValue message = entry->value(QLatin1String("message"));
        const QJsonValue type = entry->value(QLatin1String("type"));
        if (!message.isObject() || !type.isString())
            continue;
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        if (type.toString() == QLatin1String("user")) {
            if (entry->value(QLatin1String("isMeta")) == QJsonValue(true))
                continue;
            const auto request = userText(content);
            // Leaving here, before the lists are cleared, keeps what was gathered so far when a
            // tool result arrives in the middle of a turn.
            if (!request)
                continue;
            d.request = Brief::prefix(*request, maxRequest);
            // A new request opens a new turn, so texts and actions of the previous one must not be
            // carried over.
            d.said.clear();
            d.actions.clear();
        } else if (type.toString() == QLatin1String("assistant")) {
            // Content that is not an array converts to an empty one, so such an entry adds
            // nothing.
            for (const QJsonValue& itemValue : content.toArray()) {
                if (!itemValue.isObject())
                    continue;
                const QJsonObject item = itemValue.toObject();
                const QString itemType = item.value(QLatin1String("type")).toString();
                if (itemType == QLatin1String("text")) {
                    const QString t = item.value(QLatin1String("text")).toString().trimmed();
                    if (!t.isEmpty())
                        d.said.append(Brief::prefix(t, maxSaid));
                } else if (itemType == QLatin1String("tool_use")) {
                    const QJsonValue name = item.value(QLatin1String("name"));
                    const QJsonValue input = item.value(QLatin1String("input"));
                    // A tool use without a string name is still listed, as "?"; input that is not
                    // an object becomes empty and leaves only the label.
                    d.actions.append(action(name.isString() ? name.toString() : QStringLiteral("?"), input.toObject()));
                }
            }
        } else {
            continue;
        }
        // Cutting after each entry keeps the lists small during a long turn. New items are at the
        // end, so with five texts mid(2) leaves the last three.
        if (d.said.size() > keptSaid)
            d.said = d.said.mid(d.said.size() - keptSaid);
        if (d.actions.size() > keptActions)
            d.actions = d.actions.mid(d.actions.size() - keptActions);
    }
    // The request may lie before the part of the transcript that was read, so actions alone are
    // enough for a digest. Agent texts alone are not.
    if (d.request || !d.actions.isEmpty())
        return d;
    return std::nullopt;
}

std::optional<Digest> read(const QString& home, const QString& sessionID)
{
    const auto path = TranscriptLocator::claudeTranscript(home, sessionID);
    if (!path)
        return std::nullopt;
    const QByteArray bytes = TranscriptReader::tail(*path, TranscriptReader::digestTailBytes);
    if (bytes.isEmpty())
        return std::nullopt;
    return make(TranscriptReader::lines(bytes));
}

QString text(const Digest& digest, Agents::Status status)
{
    QStringList parts;
    switch (status) {
    case Agents::Status::working:
        parts.append(QStringLiteral("Status: working on it"));
        break;
    case Agents::Status::waiting:
        parts.append(QStringLiteral("Status: blocked, waiting for the user"));
        break;
    // Both states share one wording, so going from one to the other leaves the text unchanged.
    case Agents::Status::yourTurn:
    case Agents::Status::idle:
        parts.append(QStringLiteral("Status: turn finished, waiting for the user's next message"));
        break;
    }
    if (digest.request && !digest.request->isEmpty())
        parts.append(QStringLiteral("Latest request: ") + *digest.request);
    const auto list = [](const QString& heading, const QStringList& items) -> QString {
        QStringList ls;
        for (const QString& item : items)
            ls.append(QStringLiteral("- ") + item);
        return heading + QLatin1Char('\n') + ls.join(QLatin1Char('\n'));
    };
    if (!digest.said.isEmpty())
        parts.append(list(QStringLiteral("Agent said:"), digest.said));
    if (!digest.actions.isEmpty())
        parts.append(list(QStringLiteral("Recent actions, oldest first:"), digest.actions));
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace BriefDigest

/*
 * Builds a short timeline of an agent's current turn from the end of its transcript: the request,
 * the tool steps after it and the latest reply. `readTail` cuts the file's last bytes into lines,
 * and the Claude Code or Codex parser walks them from newest to oldest until it meets the user's
 * request. `Walk` collects what is found on the way, and `describe` turns each tool's input into
 * one readable line. What lies before the tail is not counted, so a long turn may show fewer steps
 * than it had.
 */
#include "agents/SessionTimeline.h"

#include "agents/TranscriptReader.h"
#include "platform/RegularFile.h"
#include "platform/Words.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace {

// A step id that stays the same while the entry is in the tail: the entry's own
// bytes and the block's place in it. Without this an id-less call would compare
// unequal on every refresh and republish an unchanged timeline.
QString derivedID(const QByteArray& line, int block)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(line);
    // The block number keeps two calls without ids in the same entry apart.
    hash.addData(QByteArray::number(block));
    // Twenty hex digits are 80 bits of the hash, ample to keep the steps of one tail distinct.
    return QStringLiteral("step-") + QString::fromLatin1(hash.result().toHex().left(20));
}

struct Walk
{
    std::optional<QString> request;
    std::optional<QString> reply;
    QList<SessionTimeline::Step> steps; // newest first
    int count = 0;

    // Steps arrive newest first, so the cap keeps the latest ones, while `count` goes on past it
    // and tells the total.
    void addStep(const QString& id, const QString& tool, const QJsonObject& input)
    {
        ++count;
        if (steps.size() < SessionTimeline::maxSteps)
            steps.append({id, tool, SessionTimeline::describe(tool, input)});
    }

    QList<SessionTimeline::Step> oldestFirst() const { return {steps.crbegin(), steps.crend()}; }
};

} // namespace

namespace {

struct Tail
{
    QList<QByteArray> lines;
    // The first line is the start of one longer than the tail, closed.
    bool firstIsCut = false;
};

// Gives nothing when the file can't be opened or read, or is empty. Otherwise the first line needs
// care, because the tail may begin in the middle of one.
std::optional<Tail> readTail(const QString& path)
{
    const RegularFile::Reader file(path);
    // A file shorter than the tail is read from its beginning.
    const qint64 start = qMax<qint64>(0, file.size() - SessionTimeline::tailBytes);
    QByteArray bytes;
    if (!file.isOpen() || !file.readFrom(start, &bytes) || bytes.isEmpty())
        return std::nullopt;
    Tail tail {TranscriptReader::lines(bytes)};
    // A tail that begins inside a line: that line's start in its place, as much
    // of it as can be read, so a message longer than the tail still shows.
    if (const auto cut = TranscriptReader::cutLine(file, start)) {
        // The first line is then only the rest of the cut one and must go before its start takes
        // its place. When the bytes begin with a newline, no such rest leads the list.
        if (!bytes.startsWith('\n') && !tail.lines.isEmpty())
            tail.lines.removeFirst();
        tail.lines.prepend(cut->line);
        tail.firstIsCut = true;
    } else if (start > 0 && !tail.lines.isEmpty() && !bytes.startsWith('\n')) {
        // It began inside a line whose start is out of reach.
        QByteArray before;
        // The byte before the tail tells whether the first line is whole: after a newline it is
        // kept. If that byte can't be read, the line is dropped, as it may be a fragment.
        if (!file.readRange(start - 1, 1, &before) || before != "\n")
            tail.lines.removeFirst();
    }
    return tail;
}

} // namespace

std::optional<QList<QByteArray>> SessionTimeline::tail(const QString& path)
{
    auto t = readTail(path);
    if (!t)
        return std::nullopt;
    return std::move(t->lines);
}

// Takes both shapes of message content. A plain string is returned trimmed, even when that leaves
// it empty; a list gives its text blocks joined by newlines, or nothing when they hold no text.
// Text "a", an image and text "b" give "a" and "b" on two lines.
std::optional<QString> SessionTimeline::text(const QJsonValue& content)
{
    if (content.isString())
        return content.toString().trimmed();
    if (!content.isArray())
        return std::nullopt;
    QStringList parts;
    for (const QJsonValue& item : content.toArray()) {
        const QJsonObject o = item.toObject();
        const QString type = o.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text") || type == QLatin1String("input_text")
            || type == QLatin1String("output_text")) {
            const QJsonValue t = o.value(QLatin1String("text"));
            if (t.isString())
                parts << t.toString();
        }
    }
    const QString joined = parts.join(QLatin1Char('\n')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

SessionTimeline SessionTimeline::claudeFromLines(const QList<QByteArray>& lines, bool firstIsCut)
{
    std::optional<QString> title;
    Walk walk;
    bool ended = false;
    // Walking backwards means the first title or reply met is the newest, and the walk can stop at
    // the request without reading older turns.
    for (qsizetype i = lines.size() - 1; i >= 0 && !ended; --i) {
        auto entry = TranscriptReader::parseObject(lines[i]);
        if (!entry)
            continue;
        // Only the oldest line can be a cut one, and it needs completing before its fields are
        // read.
        if (i == 0 && firstIsCut)
            TranscriptReader::completeCutEntry(*entry);
        const QJsonValue type = entry->value(QLatin1String("type"));
        // Read before the checks below, since a title entry need not carry a message and would be
        // skipped by them.
        if (type.toString() == QLatin1String("ai-title") && !title) {
            const QJsonValue t = entry->value(QLatin1String("aiTitle"));
            if (t.isString())
                title = t.toString();
        }
        // Entries of side chains and meta entries are not part of the conversation with the user,
        // so they give no request, reply or step.
        if (entry->value(QLatin1String("isSidechain")).toBool() || entry->value(QLatin1String("isMeta")).toBool())
            continue;
        const QJsonValue message = entry->value(QLatin1String("message"));
        if (!message.isObject() || !type.isString())
            continue;
        const QString kind = type.toString();
        if (kind == QLatin1String("user")) {
            const QJsonObject origin = entry->value(QLatin1String("origin")).toObject();
            // Entries of type user also carry tool results, so only one whose origin is human ends
            // the turn. Without this check the walk would stop at the latest tool result.
            if (origin.value(QLatin1String("kind")).toString() != QLatin1String("human"))
                continue;
            if (auto t = text(message.toObject().value(QLatin1String("content"))))
                walk.request = cleanPrompt(*t);
            // Set even when the message holds no text, for instance only an image: the turn still
            // begins here, and the request is then sought in the `last-prompt` entries.
            ended = true;
        } else if (kind == QLatin1String("assistant")) {
            const QJsonValue content = message.toObject().value(QLatin1String("content"));
            if (!content.isArray())
                continue;
            const QJsonArray blocks = content.toArray();
            // Blocks are also taken from last to first, to keep the steps newest first throughout.
            for (qsizetype b = blocks.size() - 1; b >= 0; --b) {
                const QJsonObject block = blocks[b].toObject();
                const QString blockType = block.value(QLatin1String("type")).toString();
                if (blockType == QLatin1String("text")) {
                    // The reply is the last text that is not blank, even if tool calls follow it.
                    // Earlier text in the same turn is ignored.
                    if (walk.reply)
                        continue;
                    const QString t = block.value(QLatin1String("text")).toString().trimmed();
                    if (!t.isEmpty())
                        walk.reply = t;
                } else if (blockType == QLatin1String("tool_use")) {
                    const QJsonValue id = block.value(QLatin1String("id"));
                    const QJsonValue name = block.value(QLatin1String("name"));
                    walk.addStep(id.isString() ? id.toString() : derivedID(lines[i], int(b)),
                        name.isString() ? name.toString() : QStringLiteral("Tool"),
                        block.value(QLatin1String("input")).toObject());
                }
            }
        }
    }
    // Reached when the request lies before the tail or had no text. The newest `last-prompt` entry
    // decides: if its value is not a string, older ones are not tried.
    if (!walk.request) {
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const auto entry = TranscriptReader::parseObject(lines[i]);
            if (!entry || entry->value(QLatin1String("type")).toString() != QLatin1String("last-prompt"))
                continue;
            const QJsonValue p = entry->value(QLatin1String("lastPrompt"));
            if (p.isString())
                walk.request = cleanPrompt(p.toString());
            break;
        }
    }
    // The walk above stops at the request, so a title written before that is looked for here over
    // all the lines.
    if (!title) {
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const auto entry = TranscriptReader::parseObject(lines[i]);
            if (!entry || entry->value(QLatin1String("type")).toString() != QLatin1String("ai-title"))
                continue;
            const QJsonValue t = entry->value(QLatin1String("aiTitle"));
            if (t.isString())
                title = t.toString();
            break;
        }
    }
    return {title, walk.request, walk.oldestFirst(), walk.count, walk.reply};
}

// Here the request is the newest user message that has text and does not begin with `<`; others
// are passed over and the walk goes on. There is no title, nor a second search for the request
// when the tail lacks it.
SessionTimeline SessionTimeline::codexFromLines(const QList<QByteArray>& lines)
{
    Walk walk;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const auto entry = TranscriptReader::parseObject(lines[i]);
        if (!entry || entry->value(QLatin1String("type")).toString() != QLatin1String("response_item"))
            continue;
        const QJsonValue payloadValue = entry->value(QLatin1String("payload"));
        if (!payloadValue.isObject())
            continue;
        const QJsonObject payload = payloadValue.toObject();
        const QJsonValue typeValue = payload.value(QLatin1String("type"));
        if (!typeValue.isString())
            continue;
        const QString type = typeValue.toString();
        if (type == QLatin1String("message")) {
            const auto t = text(payload.value(QLatin1String("content")));
            const QString role = payload.value(QLatin1String("role")).toString();
            if (role == QLatin1String("user")) {
                if (t && !t->startsWith(QLatin1Char('<'))) {
                    walk.request = cleanPrompt(*t);
                    break;
                }
            } else if (role == QLatin1String("assistant")) {
                if (!walk.reply && t && !t->isEmpty())
                    walk.reply = *t;
            }
        } else if (type == QLatin1String("function_call") || type == QLatin1String("custom_tool_call")
            || type == QLatin1String("local_shell_call")) {
            const QJsonValue name = payload.value(QLatin1String("name"));
            const QString tool = name.isString() ? name.toString() : QStringLiteral("shell");
            QJsonObject input;
            const QJsonValue arguments = payload.value(QLatin1String("arguments"));
            const QJsonValue rawInput = payload.value(QLatin1String("input"));
            bool parsed = false;
            // Arguments come as JSON inside a string, so they are parsed a second time: the string
            // {"command":"ls"} becomes an object whose command `describe` can read.
            if (arguments.isString()) {
                const QJsonDocument doc = QJsonDocument::fromJson(arguments.toString().toUtf8());
                if (doc.isObject()) {
                    input = doc.object();
                    parsed = true;
                }
            }
            if (!parsed && rawInput.isString()) {
                const QString s = rawInput.toString();
                // Free-form input is wrapped under a key that `describe` knows. Text containing
                // `cmd:` is taken as a script of commands, anything else as a patch.
                input.insert(s.contains(QLatin1String("cmd:")) ? QStringLiteral("script") : QStringLiteral("patch"), s);
            }
            const QJsonValue callID = payload.value(QLatin1String("call_id"));
            walk.addStep(callID.isString() ? callID.toString() : derivedID(lines[i], 0), tool, input);
        }
    }
    return {std::nullopt, walk.request, walk.oldestFirst(), walk.count, walk.reply};
}

std::optional<SessionTimeline> SessionTimeline::claude(const QString& path)
{
    const auto t = readTail(path);
    if (!t)
        return std::nullopt;
    return claudeFromLines(t->lines, t->firstIsCut);
}

std::optional<SessionTimeline> SessionTimeline::codex(const QString& path)
{
    const auto t = readTail(path);
    if (!t)
        return std::nullopt;
    return codexFromLines(t->lines);
}

// Keeps the last two parts of a path: /home/u/src/a.cpp becomes src/a.cpp. Leading and doubled
// slashes vanish, so /a.cpp becomes a.cpp.
QString SessionTimeline::shortPath(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() <= 2)
        return pieces.join(QLatin1Char('/'));
    return pieces.mid(pieces.size() - 2).join(QLatin1Char('/'));
}

QStringList SessionTimeline::scriptCommands(const QString& script)
{
    // Matches a double-quoted value after `cmd:`. A backslash takes the next character with it, so
    // an escaped quote does not end the value.
    static const QRegularExpression pattern(QStringLiteral(R"re(cmd:\s*"((?:[^"\\]|\\.)*)")re"));
    QStringList out;
    auto it = pattern.globalMatch(script);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(1) < 0)
            continue;
        QString captured = m.captured(1);
        // Only escaped quotes are undone; other escapes, such as a backslash and n, stay as
        // written.
        captured.replace(QLatin1String("\\\""), QLatin1String("\""));
        out << captured;
    }
    return out;
}

// Reduces a command to its first line that is not blank, without a leading change of folder: "cd
// /src && make" becomes "make". Only one `cd` is removed, and one whose folder contains a space is
// left as it is.
QString SessionTimeline::readable(const QString& command)
{
    QString line = command;
    for (const QString& l : command.split(QLatin1Char('\n'))) {
        if (!l.trimmed().isEmpty()) {
            line = l;
            break;
        }
    }
    static const QRegularExpression cd(QStringLiteral(R"(^\s*cd\s+\S+\s*&&\s*)"));
    const QRegularExpressionMatch m = cd.match(line);
    if (m.hasMatch())
        line.remove(m.capturedStart(), m.capturedLength());
    return Words::trimmedBlanks(line);
}

// Tries the inputs from most to least telling and returns at the first that fits, so the order of
// the checks decides what is shown. An input with none of the known keys gives an empty string.
QString SessionTimeline::describe(const QString& tool, const QJsonObject& input)
{
    const QJsonValue description = input.value(QLatin1String("description"));
    if (tool == QLatin1String("Bash") && description.isString() && !description.toString().isEmpty())
        return description.toString();

    const QJsonValue command = input.value(QLatin1String("command"));
    if (command.isString())
        return readable(command.toString());
    if (command.isArray()) {
        const QJsonArray items = command.toArray();
        QStringList words;
        bool allStrings = true;
        for (const QJsonValue& v : items) {
            if (!v.isString()) {
                allStrings = false;
                break;
            }
            words << v.toString();
        }
        if (allStrings) {
            // A shell wrapper such as bash, -lc, "make test" is shown by its script alone. Other
            // argument lists are joined with spaces, without quoting.
            if (words.size() == 3 && words[1] == QLatin1String("-lc"))
                return readable(words[2]);
            return readable(words.join(QLatin1Char(' ')));
        }
    }

    const QJsonValue script = input.value(QLatin1String("script"));
    if (script.isString()) {
        const QStringList commands = scriptCommands(script.toString());
        // A script in which no command is found falls through to the other keys.
        if (!commands.isEmpty()) {
            QStringList readables;
            for (const QString& c : commands)
                readables << readable(c);
            return readables.join(QStringLiteral("  \u00b7  "));
        }
    }

    // File paths are shortened, while patterns, addresses and queries below are shown in full,
    // since their beginning matters.
    for (const char* key : {"file_path", "path"}) {
        const QJsonValue v = input.value(QLatin1String(key));
        if (v.isString())
            return shortPath(v.toString());
    }
    for (const char* key : {"pattern", "url", "query"}) {
        const QJsonValue v = input.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
    }
    // For tools other than Bash the description comes this late, so that a command, path or query
    // is preferred to it.
    if (description.isString())
        return description.toString();

    const QJsonValue patch = input.value(QLatin1String("patch"));
    if (patch.isString()) {
        for (const QString& line : patch.toString().split(QLatin1Char('\n'))) {
            // Looks for a patch's file header. "*** Update File: src/agents/a.cpp" is split at the
            // colon, and its last part that is not blank gives agents/a.cpp. Only the first header
            // is used, so a patch of several files shows one.
            if (!line.startsWith(QLatin1String("*** ")) || !line.contains(QLatin1String("File:")))
                continue;
            const QStringList pieces = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
                const QString piece = Words::trimmedBlanks(pieces[i]);
                if (!piece.isEmpty())
                    return shortPath(piece);
            }
            break;
        }
    }
    return {};
}

QString SessionTimeline::cleanPrompt(const QString& prompt)
{
    static const QRegularExpression closed(QStringLiteral(R"(<pasted_content[^>]*>[\s\S]*?</pasted_content>)"));
    static const QRegularExpression open(QStringLiteral(R"(<pasted_content[^>]*>[\s\S]*)"));
    QString out = prompt;
    // Closed blocks must go first. The second pattern runs to the end of the text, for a block
    // whose closing tag is absent, and would otherwise swallow whatever the user wrote after a
    // paste. With a closed block between "see" and "fix it", the result is "see [pasted text] fix
    // it".
    out.replace(closed, QStringLiteral("[pasted text]"));
    out.replace(open, QStringLiteral("[pasted text]"));
    return out.trimmed();
}

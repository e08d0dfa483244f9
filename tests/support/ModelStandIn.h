/*
 * Lets a test script the model's side of a conversation. The test passes ModelStandIn a callback,
 * which builds each turn with streamed() and toolUse() and may pick it by reading the request with
 * numberIn(), lastUserText() or toolResults(). Incoming bytes gather per socket, whole requests
 * are cut off the front, and those for the messages path are recorded and then handed to the
 * callback. Its bytes go back as one event-stream response on a connection that stays open. The
 * callback runs inside the socket's signal handler, so the thread's event loop must run for
 * requests to be served.
 */
#pragma once

// The model API on loopback for the real Claude Code CLI (npm, pinned): it
// answers each request with a turn that the test gives, in the Messages API's
// streaming form, and keeps every request body. With the helpers that read
// what the CLI sent.
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace ModelStandIns {

// The CLI's native executable for this machine.
inline QString claudeCLI(const QString& dir)
{
    // Any processor other than arm64 falls to the x64 folder.
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                      : QStringLiteral("x64");
    return dir + QStringLiteral("/claude-code-linux-") + arch + QStringLiteral("/claude");
}

// One model turn as server-sent events.
inline QByteArray streamed(const QJsonArray& blocks, const QString& stopReason)
{
    // `blocks` holds content blocks as a finished message would: text blocks, or tool calls from
    // toolUse(). The events must keep this order: the message opens, each block starts, gets its
    // delta and stops, then the stop reason comes and the message closes.
    QList<QJsonObject> events;
    // The content is empty and stop_reason null here, since both are filled in by the later
    // events.
    events.append({{QStringLiteral("type"), QStringLiteral("message_start")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("id"), QStringLiteral("msg_standin")},
                {QStringLiteral("type"), QStringLiteral("message")},
                {QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("model"), QStringLiteral("claude-sonnet")}, {QStringLiteral("content"), QJsonArray()},
                {QStringLiteral("stop_reason"), QJsonValue()}, {QStringLiteral("stop_sequence"), QJsonValue()},
                {QStringLiteral("usage"),
                    QJsonObject {{QStringLiteral("input_tokens"), 10}, {QStringLiteral("output_tokens"), 1}}}}}});
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // A block's start, delta and stop carry the same index, its place in `blocks`, which is
        // how the reader ties them together.
        const QJsonObject b = blocks[i].toObject();
        if (b.value(QStringLiteral("type")) == QLatin1String("text")) {
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_start")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("content_block"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("")}}}});
            // The start event has empty text, and the whole text follows in a single delta.
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_delta")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("delta"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("text_delta")},
                            {QStringLiteral("text"), b.value(QStringLiteral("text"))}}}});
        } else {
            // Every type but "text" lands here and is sent as a tool call. The input starts as an
            // empty object and is supplied by the delta below.
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_start")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("content_block"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                            {QStringLiteral("id"), b.value(QStringLiteral("id"))},
                            {QStringLiteral("name"), b.value(QStringLiteral("name"))},
                            {QStringLiteral("input"), QJsonObject()}}}});
            // Tool input streams as JSON text inside a string, not as an object: {"a":1} goes out
            // as "{\"a\":1}". A block without input sends "{}".
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_delta")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("delta"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("input_json_delta")},
                            {QStringLiteral("partial_json"),
                                QString::fromUtf8(QJsonDocument(b.value(QStringLiteral("input")).toObject())
                                                      .toJson(QJsonDocument::Compact))}}}});
        }
        events.append(
            {{QStringLiteral("type"), QStringLiteral("content_block_stop")}, {QStringLiteral("index"), int(i)}});
    }
    // `stopReason` is passed on unchecked, so the caller must make it fit the blocks: "tool_use"
    // when the turn calls a tool, "end_turn" when it is finished.
    events.append({{QStringLiteral("type"), QStringLiteral("message_delta")},
        {QStringLiteral("delta"),
            QJsonObject {{QStringLiteral("stop_reason"), stopReason}, {QStringLiteral("stop_sequence"), QJsonValue()}}},
        {QStringLiteral("usage"), QJsonObject {{QStringLiteral("output_tokens"), 5}}}});
    events.append({{QStringLiteral("type"), QStringLiteral("message_stop")}});
    QByteArray out;
    // Compact JSON has no raw line breaks (one inside a text is escaped), so each event fits on
    // one data line, and the blank line after it ends the event.
    for (const QJsonObject& e : events)
        out += "event: " + e.value(QStringLiteral("type")).toString().toUtf8()
            + "\ndata: " + QJsonDocument(e).toJson(QJsonDocument::Compact) + "\n\n";
    return out;
}

// A tool call for streamed(). The CLI's result refers back to the call by `id`, so calls within
// one conversation need different ones.
inline QJsonObject toolUse(const QString& id, const QString& name, const QJsonObject& input)
{
    return {{QStringLiteral("type"), QStringLiteral("tool_use")}, {QStringLiteral("id"), id},
        {QStringLiteral("name"), name}, {QStringLiteral("input"), input}};
}

// The model API on loopback: keeps every request body, answers each with the
// turn `answer` gives for it (plain HTTP/1.1, kept alive as the CLI likes).
class ModelStandIn final : public QObject
{
public:
    using Answer = std::function<QByteArray(const QJsonObject& request)>;

    // `answer` must return a complete event stream, as streamed() does, because its bytes are sent
    // as they are.
    explicit ModelStandIn(Answer answer)
        : m_answer(std::move(answer))
    {
        // Port 0 takes any free port, which url() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    // A base address without a path or a closing slash; the client appends /v1/messages itself.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<QJsonObject>& requests() const { return m_requests; }
    // How each request signed in: its Authorization header, else its x-api-key.
    const QStringList& signIns() const { return m_signIns; }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        // With the connection kept alive, one read may hold the end of one request and the start
        // of the next, so the loop goes on until no complete request is left. An incomplete one
        // stays in the buffer for the next readyRead.
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            qsizetype length = 0;
            QByteArray signIn;
            // Names are matched in lower case, but values are cut from the original line, since a
            // key's case matters. The offsets are the lengths of the names with their colons, such
            // as 15 for "content-length:". Authorization wins in either order: it overwrites an
            // x-api-key seen earlier, and a later x-api-key is skipped once signIn is filled.
            for (const QByteArray& line : lines) {
                const QByteArray lower = line.toLower();
                if (lower.startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
                else if (lower.startsWith("authorization:"))
                    signIn = line.mid(14).trimmed();
                else if (lower.startsWith("x-api-key:") && signIn.isEmpty())
                    signIn = line.mid(10).trimmed();
            }
            if (buffer.size() < end + 4 + length)
                return;
            const QByteArray method = lines.first().split(' ').value(0);
            const QByteArray path = lines.first().split(' ').value(1);
            const QByteArray body = buffer.mid(end + 4, length);
            // Removes just this request, head and body, so that bytes of a following one move to
            // the front for the next round.
            buffer.remove(0, end + 4 + length);
            // A prefix match, so a query string after the path is accepted too.
            if (method == "POST" && path.startsWith("/v1/messages")) {
                const QJsonObject request = QJsonDocument::fromJson(body).object();
                // Both lists grow together, so the same index in requests() and signIns() means
                // the same request. This happens before the callback runs, so requests() already
                // includes the current request there.
                m_requests.append(request);
                m_signIns.append(QString::fromUtf8(signIn));
                const QByteArray events = m_answer(request);
                // On an open connection the length tells the client where the answer ends; without
                // it the client would wait for more.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                    + QByteArray::number(events.size()) + "\r\n\r\n" + events);
            } else {
                // The CLI's reachability check and anything else: an empty answer.
                socket->write(QByteArray("HTTP/1.1 ") + (method == "HEAD" ? "200 OK" : "404 Not Found")
                    + "\r\nContent-Length: 0\r\n\r\n");
            }
        }
    }

    Answer m_answer;
    QTcpServer m_server;
    QList<QJsonObject> m_requests;
    QStringList m_signIns;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The text of every tool result the CLI sent back in a request.
inline QStringList toolResults(const QJsonObject& request)
{
    QStringList out;
    // A message whose content is a plain string gives an empty array here and is passed over.
    // Results come out in conversation order, and a request that repeats the history repeats its
    // older results too.
    for (const QJsonValue& m : request.value(QStringLiteral("messages")).toArray())
        for (const QJsonValue& c : m.toObject().value(QStringLiteral("content")).toArray())
            if (c.toObject().value(QStringLiteral("type")) == QLatin1String("tool_result")) {
                // Content may be a string or a list of blocks. A list is returned as its JSON
                // text, so a test should search it for a fragment instead of comparing it whole.
                const QJsonValue content = c.toObject().value(QStringLiteral("content"));
                out.append(content.isString() ? content.toString()
                                              : QString::fromUtf8(QJsonDocument(content.toArray()).toJson()));
            }
    return out;
}

// The pull request a request is about, from the engine's prompt.
inline qint64 numberIn(const QJsonObject& request)
{
    // Searching the serialized messages finds the prompt whether its content is a string or
    // blocks, and the first mention wins.
    const QString text = QString::fromUtf8(QJsonDocument(request.value(QStringLiteral("messages")).toArray()).toJson());
    const qsizetype at = text.indexOf(QLatin1String("Review pull request #"));
    // The 21 is the length of the phrase searched for. At most three characters are read and cut
    // at a space: "#20 in" gives "20 " and then 20. A number of one or two digits must therefore
    // be followed by a space. Without the phrase the result is 0.
    return at < 0 ? 0 : text.mid(at + 21, 3).section(u' ', 0, 0).toLongLong();
}

// The text of the last user message of a request.
inline QString lastUserText(const QJsonObject& request)
{
    const QJsonArray messages = request.value(QStringLiteral("messages")).toArray();
    // Goes backwards so that the newest user message is met first, passing over any assistant
    // messages after it.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = messages[i].toObject();
        if (m.value(QStringLiteral("role")) != QLatin1String("user"))
            continue;
        const QJsonValue content = m.value(QStringLiteral("content"));
        if (content.isString())
            return content.toString();
        QString text;
        // Text blocks are joined without a separator. A tool result keeps its text under
        // "content", so it adds nothing, and a message of tool results alone gives an empty
        // string; the search does not go on to an older message.
        for (const QJsonValue& c : content.toArray())
            text += c.toObject().value(QStringLiteral("text")).toString();
        return text;
    }
    return {};
}

} // namespace ModelStandIns

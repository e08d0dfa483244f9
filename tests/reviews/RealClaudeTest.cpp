// The real Claude Code CLI (npm, pinned in scripts/install-deps) run by the
// engine with its own arguments inside the sandbox, against a loopback
// stand-in of the model API that answers in the Messages API's streaming form.
#include "reviews/PRReviews.h"

#include "ReviewsKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Reviews;

namespace {

// The CLI's native executable for this machine.
QString claudeCLI()
{
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                      : QStringLiteral("x64");
    return QStringLiteral(QUORBEL_CLAUDE_CLI_DIR "/claude-code-linux-") + arch + QStringLiteral("/claude");
}

// One model turn as server-sent events.
QByteArray streamed(const QJsonArray& blocks, const QString& stopReason)
{
    QList<QJsonObject> events;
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
        const QJsonObject b = blocks[i].toObject();
        if (b.value(QStringLiteral("type")) == QLatin1String("text")) {
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_start")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("content_block"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("")}}}});
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_delta")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("delta"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("text_delta")},
                            {QStringLiteral("text"), b.value(QStringLiteral("text"))}}}});
        } else {
            events.append(
                {{QStringLiteral("type"), QStringLiteral("content_block_start")}, {QStringLiteral("index"), int(i)},
                    {QStringLiteral("content_block"),
                        QJsonObject {{QStringLiteral("type"), QStringLiteral("tool_use")},
                            {QStringLiteral("id"), b.value(QStringLiteral("id"))},
                            {QStringLiteral("name"), b.value(QStringLiteral("name"))},
                            {QStringLiteral("input"), QJsonObject()}}}});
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
    events.append({{QStringLiteral("type"), QStringLiteral("message_delta")},
        {QStringLiteral("delta"),
            QJsonObject {{QStringLiteral("stop_reason"), stopReason}, {QStringLiteral("stop_sequence"), QJsonValue()}}},
        {QStringLiteral("usage"), QJsonObject {{QStringLiteral("output_tokens"), 5}}}});
    events.append({{QStringLiteral("type"), QStringLiteral("message_stop")}});
    QByteArray out;
    for (const QJsonObject& e : events)
        out += "event: " + e.value(QStringLiteral("type")).toString().toUtf8()
            + "\ndata: " + QJsonDocument(e).toJson(QJsonDocument::Compact) + "\n\n";
    return out;
}

QJsonObject toolUse(const QString& id, const QString& name, const QJsonObject& input)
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

    explicit ModelStandIn(Answer answer)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<QJsonObject>& requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            qsizetype length = 0;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            const QByteArray method = lines.first().split(' ').value(0);
            const QByteArray path = lines.first().split(' ').value(1);
            const QByteArray body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            if (method == "POST" && path.startsWith("/v1/messages")) {
                const QJsonObject request = QJsonDocument::fromJson(body).object();
                m_requests.append(request);
                const QByteArray events = m_answer(request);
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
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The text of every tool result the CLI sent back in a request.
QStringList toolResults(const QJsonObject& request)
{
    QStringList out;
    for (const QJsonValue& m : request.value(QStringLiteral("messages")).toArray())
        for (const QJsonValue& c : m.toObject().value(QStringLiteral("content")).toArray())
            if (c.toObject().value(QStringLiteral("type")) == QLatin1String("tool_result")) {
                const QJsonValue content = c.toObject().value(QStringLiteral("content"));
                out.append(content.isString() ? content.toString()
                                              : QString::fromUtf8(QJsonDocument(content.toArray()).toJson()));
            }
    return out;
}

// The pull request a request is about, from the engine's prompt.
qint64 numberIn(const QJsonObject& request)
{
    const QString text = QString::fromUtf8(QJsonDocument(request.value(QStringLiteral("messages")).toArray()).toJson());
    const qsizetype at = text.indexOf(QLatin1String("Review pull request #"));
    return at < 0 ? 0 : text.mid(at + 21, 3).section(u' ', 0, 0).toLongLong();
}

// Variables set for one test and put back after it.
class ScopedVariables
{
public:
    explicit ScopedVariables(const QList<std::pair<const char*, QByteArray>>& values)
    {
        for (const auto& [name, value] : values) {
            m_old.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            qputenv(name, value);
        }
    }
    ~ScopedVariables()
    {
        for (const auto& [name, value] : m_old)
            value ? qputenv(name, *value) : qunsetenv(name);
    }

private:
    QList<std::pair<const char*, std::optional<QByteArray>>> m_old;
};

} // namespace

TEST(RealClaudeTest, TheCLIsStructuredAnswerBecomesTheVerdictAndItsFailuresTheFailureTexts)
{
    ASSERT_TRUE(QFileInfo(claudeCLI()).isExecutable()) << "scripts/install-deps installs " << claudeCLI().toStdString();
    const QJsonObject verdict {{QStringLiteral("verdict"), QStringLiteral("request_changes")},
        {QStringLiteral("brief"), QStringLiteral("It drops errors.")},
        {QStringLiteral("issues"),
            QJsonArray {QJsonObject {{QStringLiteral("severity"), QStringLiteral("high")},
                {QStringLiteral("file"), QStringLiteral("file-1")}, {QStringLiteral("line"), 1},
                {QStringLiteral("note"), QStringLiteral("Unchecked.")}}}}};
    ModelStandIn model([&](const QJsonObject& request) {
        const qint64 n = numberIn(request);
        const int turn = int(toolResults(request).size());
        if (n == 1 && turn == 0) // a read-only look first
            return streamed({toolUse(QStringLiteral("toolu_log"), QStringLiteral("Bash"),
                                {{QStringLiteral("command"), QStringLiteral("git log --format=%s -1")},
                                    {QStringLiteral("description"), QStringLiteral("Log")}})},
                QStringLiteral("tool_use"));
        if (n == 1)
            return streamed({toolUse(QStringLiteral("toolu_answer"), QStringLiteral("StructuredOutput"), verdict)},
                QStringLiteral("tool_use"));
        if (n == 3 && turn == 0) // an answer that breaks the schema: no brief
            return streamed({toolUse(QStringLiteral("toolu_bad"), QStringLiteral("StructuredOutput"),
                                {{QStringLiteral("verdict"), QStringLiteral("approve")},
                                    {QStringLiteral("issues"), QJsonArray()}})},
                QStringLiteral("tool_use"));
        // Pull request 2, and 3 once the CLI refused the broken answer: text only.
        return streamed({QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), QStringLiteral("I think it is fine.")}}},
            QStringLiteral("end_turn"));
    });
    ScopedVariables variables({{"ANTHROPIC_BASE_URL", model.url().toUtf8()}, {"ANTHROPIC_API_KEY", "sk-ant-standin"},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"DISABLE_AUTOUPDATER", "1"}});

    EngineKit kit;
    auto& repo = kit.tabs.kit.repository(QStringLiteral("acme/app"));
    kit.tabs.kit.runs(QStringLiteral("acme/app"), {});
    kit.environment.agents = {{QStringLiteral("claude"), QStringLiteral("Claude Code"), claudeCLI(), true}};
    kit.load();
    for (qint64 n : {1, 2, 3}) {
        const QString sha = kit.publishPull(repo, n, QStringLiteral("change-%1").arg(n));
        kit.reviews->start(EngineKit::pullRequest(QStringLiteral("acme/app"), n, sha), std::nullopt,
            PRReviews::ProfileChoice::automatic());
    }
    for (qint64 n : {1, 2, 3})
        ASSERT_TRUE(kit.waitFinished(QStringLiteral("PR_%1").arg(n), 90000)) << n;

    const Review done = *kit.review(QStringLiteral("PR_1"));
    ASSERT_EQ(done.state.kind, State::Kind::done) << done.state.message.toStdString();
    EXPECT_EQ(done.state.verdict->verdict, QStringLiteral("request_changes"));
    EXPECT_EQ(done.state.verdict->issues,
        (QList<PRReviews::Issue> {
            {QStringLiteral("high"), QStringLiteral("file-1"), 1, QStringLiteral("Unchecked.")}}));
    EXPECT_EQ(kit.tabs.kit.notifier.delivered.size(), 1);

    // What the CLI told the model: the schema as the answer tool, and the tools it may not use left out.
    QList<QJsonObject> first;
    for (const QJsonObject& r : model.requests())
        if (numberIn(r) == 1)
            first.append(r);
    ASSERT_GE(first.size(), 2);
    QStringList announced;
    QJsonObject answerSchema;
    for (const QJsonValue& t : first[0].value(QStringLiteral("tools")).toArray()) {
        announced.append(t.toObject().value(QStringLiteral("name")).toString());
        if (announced.last() == QLatin1String("StructuredOutput"))
            answerSchema = t.toObject().value(QStringLiteral("input_schema")).toObject();
    }
    for (const char* allowed : {"Read", "Grep", "Glob", "Skill", "Bash", "StructuredOutput"})
        EXPECT_TRUE(announced.contains(QLatin1String(allowed)))
            << allowed << " in " << announced.join(u' ').toStdString();
    for (const char* refused : {"Edit", "Write", "NotebookEdit", "WebFetch", "WebSearch"})
        EXPECT_FALSE(announced.contains(QLatin1String(refused))) << refused;
    EXPECT_EQ(answerSchema.value(QStringLiteral("required")).toVariant().toStringList(),
        (QStringList {QStringLiteral("verdict"), QStringLiteral("brief"), QStringLiteral("issues")}));
    // git log ran in the worktree of the pull request's head, inside the sandbox.
    ASSERT_EQ(toolResults(first.last()).size(), 1);
    EXPECT_TRUE(toolResults(first.last()).first().contains(QLatin1String("change-1")))
        << toolResults(first.last()).first().toStdString();

    // Without a structured answer the result's text is the failure text; the
    // CLI itself refuses an answer that breaks the schema and asks again.
    EXPECT_EQ(kit.review(QStringLiteral("PR_2"))->state, State::failed(QStringLiteral("I think it is fine.")));
    EXPECT_EQ(kit.review(QStringLiteral("PR_3"))->state, State::failed(QStringLiteral("I think it is fine.")));
    bool refused = false;
    for (const QJsonObject& r : model.requests())
        for (const QString& result : toolResults(r))
            refused = refused
                || (numberIn(r) == 3 && result.contains(QLatin1String("must have required property 'brief'")));
    EXPECT_TRUE(refused);
}

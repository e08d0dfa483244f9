#pragma once

#include "TestSupport.h"

#include "agents/Agents.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <sys/time.h>

// Helpers for tests that lay out Claude Code and Codex files in the test home.
namespace AgentsTest {

inline QString home()
{
    return TestSupport::homeDir();
}

// Each test starts from a home without agent folders (tests in one process share it).
inline void cleanHome()
{
    const QStringList names = QDir(home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (name.startsWith(QLatin1String(".claude")) || name == QLatin1String(".codex"))
            QDir(home() + QLatin1Char('/') + name).removeRecursively(), QFile::remove(home() + QLatin1Char('/') + name);
}

// A fresh id so process-wide caches never carry over between tests.
inline QString freshID(const char* prefix = "s")
{
    return QString::fromLatin1(prefix) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline QByteArray jsonLine(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

inline QJsonObject assistantText(const QString& text, bool sidechain = false)
{
    QJsonObject block {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
    QJsonObject o {{QStringLiteral("type"), QStringLiteral("assistant")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("content"), QJsonArray {block}}}}};
    if (sidechain)
        o.insert(QStringLiteral("isSidechain"), true);
    return o;
}

inline QJsonObject assistantToolUse(const QString& name, const QJsonObject& input)
{
    QJsonObject block {{QStringLiteral("type"), QStringLiteral("tool_use")},
        {QStringLiteral("id"), QStringLiteral("toolu_1")}, {QStringLiteral("name"), name},
        {QStringLiteral("input"), input}};
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("assistant")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("content"), QJsonArray {block}}}}};
}

// A message's line in the order Claude Code writes its keys (QJsonDocument
// sorts them): the user's with its type, origin and role before the text; the
// assistant's with its role and each block's type before the text, and its
// type after the message.
inline QByteArray claudeCodeLine(const QString& role, const QString& text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    const QByteArray head = R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/me/src/app",)"
                            R"("sessionId":"s1","version":"2.0.14","gitBranch":"main",)";
    const QByteArray tail = R"(,"uuid":"u1","timestamp":"2025-10-01T10:01:00.000Z"})";
    if (role == QLatin1String("user"))
        return head + R"("type":"user","origin":{"kind":"human"},"message":{"role":"user","content":)" + quoted + "}"
            + tail + '\n';
    return head + R"("message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-5",)"
        + R"("content":[{"type":"text","text":)" + quoted + "}]},\"type\":\"assistant\"" + tail + '\n';
}

inline QJsonObject userText(const QString& text)
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("message"),
            QJsonObject {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}}};
}

// Sets a file's modification time.
inline void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(when, QFileDevice::FileModificationTime);
}

// A session with the fields the views read.
inline AgentSession session(const QString& id, AgentSession::Tool tool = AgentSession::Tool::claude,
    AgentSession::Status status = AgentSession::Status::idle)
{
    AgentSession s;
    s.id = (tool == AgentSession::Tool::claude ? QStringLiteral("claude:") : QStringLiteral("codex:")) + id;
    s.sessionID = id;
    s.tool = tool;
    s.name = QStringLiteral("app");
    s.cwd = QStringLiteral("/home/me/src/app");
    s.status = status;
    s.updated = QDateTime::currentDateTimeUtc().addSecs(-300);
    s.started = s.updated.addSecs(-600);
    return s;
}

} // namespace AgentsTest

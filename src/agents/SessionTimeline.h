#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The latest turn of a session's conversation, condensed for the session page:
// the user's last request, the newest tool steps, how many steps the turn took
// and the agent's latest answer. Built from the tail of a Claude Code transcript
// or a Codex rollout. Stateless; any thread.
struct SessionTimeline
{
    struct Step
    {
        QString id; // the tool call's id; derived from the entry when it has none
        QString tool;
        QString detail;
        bool operator==(const Step&) const = default;
    };

    std::optional<QString> title; // the AI title (Claude Code only)
    std::optional<QString> request;
    QList<Step> steps; // oldest first, at most maxSteps
    int stepCount = 0;
    std::optional<QString> reply;
    bool operator==(const SessionTimeline&) const = default;

    static constexpr int maxSteps = 4;
    static constexpr qint64 tailBytes = 512 * 1024;

    // None only when the file cannot be opened or read.
    static std::optional<SessionTimeline> claude(const QString& path);
    static std::optional<SessionTimeline> codex(const QString& path);

    // The same walks over lines already read, oldest first. `firstIsCut`: the
    // first line is the start of a longer one, made whole (its texts end in "…").
    static SessionTimeline claudeFromLines(const QList<QByteArray>& lines, bool firstIsCut = false);
    static SessionTimeline codexFromLines(const QList<QByteArray>& lines);

    // The one-line description of a tool call; empty when nothing fits.
    static QString describe(const QString& tool, const QJsonObject& input);
    // A shell command reduced to one readable line.
    static QString readable(const QString& command);
    // A prompt with pasted blocks collapsed to "[pasted text]".
    static QString cleanPrompt(const QString& prompt);
    // The last two path pieces ("app/notes.txt").
    static QString shortPath(const QString& path);
    // The captured commands of `cmd: "..."` in a script, unescaped.
    static QStringList scriptCommands(const QString& script);
    // The text of a message content: a string, or the text items of a list.
    static std::optional<QString> text(const QJsonValue& content);
    // The file's last lines; none when it cannot be read or is empty. A first
    // line longer than the tail comes as its start, made whole.
    static std::optional<QList<QByteArray>> tail(const QString& path);
};

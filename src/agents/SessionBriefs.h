#pragma once

#include "agents/Agents.h"
#include "terminals/DevEnvironment.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class Clock;
class QThreadPool;
class Settings;

// One-line AI briefs of Claude Code sessions, written by the claude tool from a
// digest of each transcript. Decides when a session needs a (new) brief, runs at
// most two at once in the background and keeps the lines. Main thread only.
class SessionBriefs final : public QObject
{
    Q_OBJECT
public:
    struct Written
    {
        QString digest;
        QDateTime date;
        Agents::Status status = Agents::Status::idle;
    };

    struct BriefError
    {
        QString message;
        bool operator==(const BriefError&) const = default;
    };
    using Outcome = std::variant<QString, BriefError>;

    // What a brief runs on; the switch defaults to the settings'.
    struct Options
    {
        // Required.
        Clock* clock = nullptr;
        // Required: the settings that switch briefs on.
        const Settings* settings = nullptr;
        // Required: the claude tool's absolute path, none when not installed.
        std::function<std::optional<QString>()> claudePath;
        // Whether briefs are on; by default isEnabled(settings).
        std::function<bool()> isEnabled;
        // Required: called when a line changed (the registry merges again).
        std::function<void()> onChange;
        // The home folder of the Claude Code profiles.
        QString home;
    };

    static constexpr int maxRunning = 2;
    static constexpr double rebriefSeconds = 180;
    static constexpr double backOffSeconds = 600;
    static constexpr double timeoutSeconds = 60;
    // Claude's answer is one result line around one line of text.
    static constexpr qint64 maxOutput = 1024 * 1024;

    explicit SessionBriefs(Options options, QObject* parent = nullptr);
    ~SessionBriefs() override;

    // Called with the merged list at every merge; starts the briefs that are due.
    void consider(const QList<Agents::Session>& sessions);

    const QHash<QString, QString>& lines() const { return m_lines; }
    const QSet<QString>& pending() const { return m_pending; }
    const QHash<QString, Written>& written() const { return m_written; }
    const QSet<QString>& running() const { return m_running; }
    std::optional<QDateTime> failedAt() const { return m_failedAt; }
    bool enabled() const;

    // Chosen, and switched on.
    static bool isEnabled(const Settings& settings);
    // The claude that the installed-tools check found, when its path is absolute.
    static std::optional<QString> claudePath(const DevEnvironment& environment);
    // Runs the claude tool for one digest; blocks up to 60 s.
    static Outcome write(const QString& digest, const QString& claude, const std::optional<QString>& configDir);
    // The "result" of the last JSON line whose "type" is "result"; none on error.
    static std::optional<QString> result(const QString& output);
    // The first non-empty line of an answer, unquoted, without its full stop, at most 140 characters.
    static std::optional<QString> clean(const QString& answer);
    static const QString& systemPrompt();

private:
    void run(const Agents::Session& session, const QString& claude);
    QDateTime now() const;

    Options m_options;
    QHash<QString, QString> m_lines;
    QSet<QString> m_pending;
    QHash<QString, Written> m_written;
    QSet<QString> m_running;
    std::optional<QDateTime> m_failedAt;
};

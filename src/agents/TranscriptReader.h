#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Transcripts and rollouts are JSON-lines files that grow while an agent works.
// They are never read whole: every reader takes a fixed tail and walks it from the
// newest line back. Callable from any thread.
namespace TranscriptReader {

// Tail sizes of the readers.
inline constexpr qint64 summaryTailBytes = 256 * 1024;
inline constexpr qint64 digestTailBytes = 512 * 1024;
inline constexpr qint64 codexStateTailBytes = 64 * 1024;
inline constexpr qint64 answerCheckTailBytes = 1024 * 1024;

// The last `maxBytes` bytes of a file (the whole file when shorter); empty when it
// cannot be opened or read, or is not a regular file. The first line is usually cut.
QByteArray tail(const QString& path, qint64 maxBytes);

// Splits at line feeds, dropping empty lines.
QList<QByteArray> lines(const QByteArray& bytes);

// One line as a JSON object; none when it does not parse as one.
std::optional<QJsonObject> parseObject(const QByteArray& line);

// What the session scan takes from a Claude Code transcript.
struct Summary
{
    std::optional<QString> reply; // the newest assistant text
    std::optional<QString> title; // the AI title
    std::optional<QString> recap; // the away summary, while no message follows it
    bool operator==(const Summary&) const = default;
};

// Summarises the last 256 KiB of a transcript; the empty summary when unreadable.
Summary read(const QString& path);

// Same tail walk over lines already read (oldest first).
Summary summarize(const QList<QByteArray>& lines);

// The summary of a Claude Code session's transcript, cached by the file's
// modification date; the empty summary when there is no transcript. `modified`,
// when given, receives the transcript's modification date (invalid without one).
Summary summary(const QString& sessionID, QDateTime* modified = nullptr);

// Forgets every cached summary (benchmarks measure cold reads).
void clearCache();

} // namespace TranscriptReader

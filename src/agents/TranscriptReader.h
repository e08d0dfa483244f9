#pragma once

#include "platform/RegularFile.h"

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

// A message longer than a tail (a pasted log) would show nothing at all: of the
// line a tail begins inside, its first `cutLineBytes` are read, found up to
// `cutLineReach` before the tail.
inline constexpr qint64 cutLineBytes = 64 * 1024;
inline constexpr qint64 cutLineReach = 8 * 1024 * 1024;

// The start of a JSON text made whole: a string it ends inside ends there in
// "…", then every open array and object is closed. What cannot end well (a key
// without its value, half an escape or a character) is dropped back to the last
// place that can. Empty when nothing can be kept; a whole text stays as it is.
QByteArray closedJson(const QByteArray& start);

// The line that the file's bytes from `offset` begin inside of, as the start of
// it that closedJson makes whole, and where it starts; none when `offset` is at
// a line's start, the line starts more than cutLineReach before it, or reading
// fails.
struct CutLine
{
    QByteArray line;
    qint64 at = -1;
    qint64 end = -1; // where its line feed is, when it was read
};
std::optional<CutLine> cutLine(const RegularFile::Reader& file, qint64 offset);
// The keys a cut Claude Code message may have lost after its message: its type
// (the message's role says it), and for the user's own, that it is theirs.
void completeCutEntry(QJsonObject& entry);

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

// One transcript followed across scans. The first update reads the fixed tail;
// while the file only grows, later updates read just what was appended (and a
// few bytes before it, to tell an appended file from a rewritten one) and fold
// it into what the tail held. A file that shrank, was replaced or rewritten, or
// grew by more than the tail is read anew. The summary is always that of the
// file's last 256 KiB, as read() gives it, and of the start of the line the
// tail begins inside of where those hold no reply.
class Follower final
{
public:
    const Summary& update(const QString& path);
    const Summary& summary() const { return m_found.summary; }
    // Bytes the last update read.
    qint64 lastRead() const { return m_lastRead; }

    // What the tail holds and where each line of it starts in the file.
    struct Found
    {
        Summary summary;
        qint64 replyAt = -1;
        qint64 titleAt = -1;
        qint64 recapAt = -1;
        bool sawMessage = false;
    };

private:
    void readAnew(const RegularFile::Reader& file, qint64 windowStart);
    void takeCutLine(const RegularFile::Reader& file, qint64 windowStart, const QByteArray* window);
    bool readAppended(const RegularFile::Reader& file, qint64 windowStart);
    void mark(const RegularFile::Reader& file, const QByteArray& bytes, qint64 base, bool lastLineTaken);

    Found m_found;
    RegularFile::Identity m_identity;
    qint64 m_size = -1; // the size read up to
    qint64 m_resumeAt = -1; // the start of the first line not read whole; -1: read anew
    QByteArray m_seam; // the bytes just before m_resumeAt
    qint64 m_lastRead = 0;
    // The line the tail began inside of, while the tail still does.
    struct Cut
    {
        RegularFile::Identity identity;
        qint64 at = -1;
        qint64 end = -1;
        std::optional<QJsonObject> entry;
    } m_cut;
};

// The summary of a Claude Code session's transcript, cached by the file's
// modification date; the empty summary when there is no transcript. `modified`,
// when given, receives the transcript's modification date (invalid without one).
Summary summary(const QString& home, const QString& sessionID, QDateTime* modified = nullptr);

// Forgets every cached summary (benchmarks measure cold reads).
void clearCache();

} // namespace TranscriptReader

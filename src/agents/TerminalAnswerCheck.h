#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

// Whether a held permission prompt was meanwhile answered in the terminal: Claude
// Code then writes the tool's result into the session's transcript.
namespace TerminalAnswerCheck {

struct Job
{
    QUuid approval;
    QString transcriptPath;
    QString tool;
    QString inputKey;
    QDateTime received;
};

// The approvals found answered. Reads each transcript once however many jobs
// point at it, and only transcripts where discovered ones lie (a profile's
// "projects" folder, links resolved): the path comes from the hook's body.
// Blocking: runs off the main thread.
QSet<QUuid> run(const QString& home, const QList<Job>& jobs);

// The transcript tail shows a result, timed strictly after `after`, of a use of
// `tool` whose input canonicalises to `inputKey`.
bool hasResult(const QByteArray& text, const QString& tool, const QString& inputKey, const QDateTime& after);

// An ISO 8601 time with a zone, with or without fractional seconds; invalid otherwise.
QDateTime parseTimestamp(const QString& text);

} // namespace TerminalAnswerCheck

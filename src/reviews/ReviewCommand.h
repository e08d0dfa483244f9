#pragma once

#include "reviews/ReviewRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The claude command line of a review and the verdict in its answer: pure,
// any thread.
namespace ReviewCommand {

QStringList allowedTools(qint64 number, const QString& repo);
QString disallowedTools();
QByteArray schema();
QString prompt(const ReviewRecord& review, bool checkedOut);
QString profileSection(const std::optional<ReviewProfile>& profile);
// The 17 arguments after the claude executable.
QStringList arguments(const ReviewRecord& review, bool checkedOut);
// What a review may print: its answer is one result line. Reading stops past it.
inline constexpr qint64 maxOutput = 4 * 1024 * 1024;
// From the output's last line up, read in place.
std::optional<ReviewRecord::Verdict> verdict(QByteArrayView output);
QString errorMessage(QByteArrayView output);

} // namespace ReviewCommand

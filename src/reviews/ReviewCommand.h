#pragma once

#include "reviews/ReviewRecord.h"

#include <QByteArray>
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
std::optional<ReviewRecord::Verdict> verdict(const QString& output);
QString errorMessage(const QString& output);

} // namespace ReviewCommand

#pragma once

#include "reviews/ReviewRecord.h"

#include <QString>

// Review texts posted on GitHub: a verdict heading, a blank line, the message.
// Pure, any thread.
namespace ReviewText {

QString heading(const QString& event);
bool hasVerdictTitle(const QString& message);
QString titled(const QString& message, const QString& event);
QString message(const ReviewRecord::Verdict& verdict);
// GitHub's review event for a verdict of claude's; a comment for a word
// claude made up.
QString event(const ReviewVerdict& verdict);

} // namespace ReviewText

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Inline Markdown only: emphasis, strong emphasis, code spans, links and
// backslash escapes; block syntax stays text and white space is kept.
// Pure; never fails (an unmatched marker is plain text).
namespace InlineMarkdown {

struct Run
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    std::optional<QUrl> link; // only http and https
    bool operator==(const Run&) const = default;
};

QList<Run> parse(const QString& text);
// The runs as rich text for a label, white space preserved.
QString toHtml(const QList<Run>& runs);
// Whether a link may be opened: http or https with a host.
bool isOpenable(const QUrl& url);

} // namespace InlineMarkdown

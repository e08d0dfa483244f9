/*
 * Turns text into a flat list of styled runs and writes such a list as rich-text HTML. The parser
 * walks from left to right and buffers plain characters; at a complete span it flushes the buffer,
 * then calls itself on the span's contents with a changed style. Nesting therefore ends up as
 * flags on the runs, not as a tree, and all levels append to one shared output list. The link test
 * used while parsing is the same one offered to callers.
 */
#include "agents_tab/InlineMarkdown.h"

namespace InlineMarkdown {
namespace {

constexpr int kMaxDepth = 16;

struct Style
{
    bool strong = false;
    bool emphasis = false;
    std::optional<QUrl> link;
};

// Both tests are needed: Qt classes characters such as the backtick, +, < and | as symbols, not
// punctuation. Limited to ASCII, so a backslash before a letter or a non-ASCII sign stays visible.
bool isPunct(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

class Parser
{
public:
    explicit Parser(QList<Run>& out)
        : m_out(out)
    {
    }

    // Past kMaxDepth spans inside one another, markers are text: each level
    // copies what it holds, and a thousand levels would take the stack.
    void run(const QString& s, Style style, bool inLink, int depth = 0)
    {
        // Depths 0 to 15 may recurse. At depth 16 brackets, asterisks and underscores become text,
        // while escapes and code spans still work.
        const bool nests = depth < kMaxDepth;
        QString pending;
        // Has to run before a span is appended, or the text in front of the span would land behind
        // it.
        const auto flush = [&] {
            if (!pending.isEmpty())
                append(pending, style, false);
            pending.clear();
        };
        qsizetype i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c == u'\\' && i + 1 < s.size() && isPunct(s[i + 1])) {
                pending += s[i + 1];
                i += 2;
                continue;
            }
            if (c == u'`') {
                qsizetype n = 0;
                while (i + n < s.size() && s[i + n] == u'`')
                    ++n;
                const qsizetype close = findBackticks(s, i + n, n);
                if (close < 0) {
                    // The whole run of backticks is consumed at once; otherwise its tail would be
                    // tried as a shorter opener.
                    pending += s.mid(i, n);
                    i += n;
                    continue;
                }
                flush();
                QString code = s.mid(i + n, close - i - n);
                // One space comes off each end so that code can start or end with a backtick: "``
                // ` ``" holds space, backtick, space and yields the backtick alone. Content of
                // blanks only is kept whole.
                if (code.size() >= 2 && code.startsWith(u' ') && code.endsWith(u' ') && !code.trimmed().isEmpty())
                    code = code.mid(1, code.size() - 2);
                append(code, style, true);
                i = close + n;
                continue;
            }
            if (c == u'[' && !inLink && nests) {
                const auto link = matchLink(s, i);
                if (link) {
                    flush();
                    Style inner = style;
                    const QUrl url(link->url);
                    // A target that may not be opened is dropped, but its label is still parsed
                    // and shown.
                    if (isOpenable(url))
                        inner.link = url;
                    run(s.mid(i + 1, link->textEnd - i - 1), inner, true, depth + 1);
                    i = link->end;
                    continue;
                }
            }
            if ((c == u'*' || c == u'_') && nests) {
                const bool dbl = i + 1 < s.size() && s[i + 1] == c;
                const qsizetype width = dbl ? 2 : 1;
                if (opens(s, i, width, c)) {
                    const qsizetype close = findCloser(s, i + width, width, c);
                    if (close >= 0) {
                        flush();
                        Style inner = style;
                        if (dbl)
                            inner.strong = true;
                        else
                            inner.emphasis = true;
                        // For "**a**" at i = 0 the width is 2 and close is 3, so the inner text is
                        // mid(2, 1), "a", and parsing goes on at 5.
                        run(s.mid(i + width, close - i - width), inner, inLink, depth + 1);
                        i = close + width;
                        continue;
                    }
                }
                // Without a closer both characters of a doubled marker go out together, so the
                // second is not tried as a single one.
                pending += s.mid(i, width);
                i += width;
                continue;
            }
            pending += c;
            ++i;
        }
        flush();
    }

private:
    struct Link
    {
        qsizetype textEnd; // index of "]"
        QString url;
        qsizetype end; // after ")"
    };

    void append(const QString& text, const Style& style, bool code)
    {
        Run r {text, style.strong, style.emphasis, code, style.link};
        if (!m_out.isEmpty()) {
            Run& last = m_out.last();
            // Equal neighbours are merged, also across recursion levels, so text split by a failed
            // marker or an escape still forms one run.
            if (last.strong == r.strong && last.emphasis == r.emphasis && last.code == r.code && last.link == r.link) {
                last.text += text;
                return;
            }
        }
        m_out.append(r);
    }

    static qsizetype findBackticks(const QString& s, qsizetype from, qsizetype n)
    {
        qsizetype i = from;
        while (i < s.size()) {
            if (s[i] != u'`') {
                ++i;
                continue;
            }
            qsizetype m = 0;
            while (i + m < s.size() && s[i + m] == u'`')
                ++m;
            // Only a run of exactly n backticks matches; others are skipped whole, so part of a
            // longer run does not count.
            if (m == n)
                return i;
            i += m;
        }
        return -1;
    }

    static std::optional<Link> matchLink(const QString& s, qsizetype open)
    {
        int depth = 0;
        for (qsizetype i = open + 1; i < s.size(); ++i) {
            if (s[i] == u'\\') {
                ++i;
                continue;
            }
            if (s[i] == u'[')
                ++depth;
            else if (s[i] == u']') {
                // In "[a[b]](u)" the inner bracket raises depth to 1, the first "]" brings it back
                // to 0, and the second ends the label.
                if (depth-- > 0)
                    continue;
                if (i + 1 >= s.size() || s[i + 1] != u'(')
                    return std::nullopt;
                const qsizetype close = s.indexOf(u')', i + 2);
                if (close < 0)
                    return std::nullopt;
                const QString url = s.mid(i + 2, close - i - 2).trimmed();
                // Blanks around the target are already trimmed; one inside it, or an empty target,
                // makes the bracket plain text.
                if (url.isEmpty() || url.contains(u' ') || url.contains(u'\n'))
                    return std::nullopt;
                return Link {i, url, close + 1};
            }
        }
        return std::nullopt;
    }

    // A delimiter opens when the next character is not white space; an
    // underscore also not inside a word.
    static bool opens(const QString& s, qsizetype i, qsizetype width, QChar c)
    {
        if (i + width >= s.size() || s[i + width].isSpace())
            return false;
        if (c == u'_' && i > 0 && s[i - 1].isLetterOrNumber())
            return false;
        return true;
    }

    static qsizetype findCloser(const QString& s, qsizetype from, qsizetype width, QChar c)
    {
        for (qsizetype i = from; i + width <= s.size(); ++i) {
            if (s[i] == u'\\') {
                ++i;
                continue;
            }
            if (s[i] == u'`') {
                // A code span inside is opaque.
                qsizetype n = 0;
                while (i + n < s.size() && s[i + n] == u'`')
                    ++n;
                const qsizetype close = findBackticks(s, i + n, n);
                if (close >= 0) {
                    // The loop's own increment then steps just past the code span.
                    i = close + n - 1;
                    continue;
                }
            }
            if (s[i] != c)
                continue;
            qsizetype run = 0;
            while (i + run < s.size() && s[i + run] == c)
                ++run;
            // Demanding i > from rules out empty spans, and the underscore test keeps names like
            // snake_case whole.
            const bool closes = i > from && !s[i - 1].isSpace()
                && !(c == u'_' && i + run < s.size() && s[i + run].isLetterOrNumber());
            // A run of three closes with its last character: in "*a **b***" the result is 8, which
            // leaves "a **b**" for the nested call. A run of two is left to strong emphasis.
            if (closes && width == 1 && (run == 1 || run == 3))
                return i + run - 1;
            // The last two of the run close, so "**a *b***" keeps the first of the three for the
            // inner emphasis.
            if (closes && width == 2 && run >= 2)
                return i + run - 2;
            i += run - 1;
        }
        return -1;
    }

    QList<Run>& m_out;
};

QString escape(const QString& s)
{
    // Escaping comes before the line breaks are replaced, or the <br> tags themselves would be
    // escaped.
    QString out = s.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

} // namespace

bool isOpenable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QList<Run> parse(const QString& text)
{
    QList<Run> out;
    Parser(out).run(text, Style {}, false);
    return out;
}

QString toHtml(const QList<Run>& runs)
{
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const Run& r : runs) {
        // Every run opens and closes its own tags, code innermost and the link outermost, so tags
        // cannot overlap between runs.
        QString piece = escape(r.text);
        if (r.code)
            piece = QStringLiteral("<code style=\"font-family: monospace;\">") + piece + QStringLiteral("</code>");
        if (r.emphasis)
            piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (r.strong)
            piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (r.link)
            piece = QStringLiteral("<a style=\"color: #6fb3ff;\" href=\"")
                + r.link->toString(QUrl::FullyEncoded).toHtmlEscaped() + QStringLiteral("\">") + piece
                + QStringLiteral("</a>");
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

} // namespace InlineMarkdown

/*
 * Lays out and paints plain text with wrapping, a line limit and elision. The full text is first
 * cut to a slice, and measuring, wrapping and painting all work on that slice. The natural width
 * and the last wrapped lines are cached, with -1 marking them stale, and size hints and painting
 * share those lines. A setter that changes the text or the limit has to reslice before it
 * refreshes, and anything else that affects the measurements must at least drop the caches.
 */
#include "ui/Text.h"

#include "platform/Words.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

Text* Text::label(const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(size, weight));
    t->setColor(color);
    t->setFixedToNaturalSize(true);
    return t;
}

Text::Text(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    reslice();
    refresh();
}

void Text::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    reslice();
    refresh();
}

void Text::reslice()
{
    // A line never shows more than ~150 characters: 400 a line is ample. Line
    // breaks only stop unlimited text, as a limited one joins its last lines.
    const qsizetype characters = m_lineLimit > 0 ? lineCharacters * m_lineLimit : pageCharacters;
    // A limit of 3 allows 3 * 400 = 1200 characters; no limit allows 4000 characters or 80 lines.
    const Words::Slice slice = Words::layoutSlice(m_text, characters, m_lineLimit > 0 ? characters : pageLines);
    m_cut = slice.cut;
    m_shown = slice.cut ? slice.text + QChar(0x2026) : slice.text;
}

void Text::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void Text::setLineLimit(int lines)
{
    // Negative limits count as 0, which is unlimited. Clamping before the comparison keeps a
    // repeated negative value from causing a new layout.
    if (qMax(0, lines) == m_lineLimit)
        return;
    m_lineLimit = qMax(0, lines);
    reslice();
    refresh();
}

void Text::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    // The mode changes the lines but neither the natural width nor the size, so dropping the line
    // cache is enough. It applies to single-line text; a wrapped text always elides its last line
    // on the right.
    m_linesWidth = -1;
    update();
}

void Text::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void Text::setMaximumTextWidth(double width)
{
    m_maxTextWidth = qMax(0.0, width);
    refresh();
}

void Text::setFixedToNaturalSize(bool fixed)
{
    m_fixed = fixed;
    refresh();
}

// Measures the widest line between line breaks. The cache holds the width before the cap: a widest
// line of 120 with a maximum of 80 stays cached as 120 and returns 80.
double Text::naturalWidth() const
{
    if (m_naturalWidth < 0) {
        const QFontMetricsF fm(font());
        double widest = 0;
        for (const QString& line : m_shown.split(QLatin1Char('\n')))
            widest = qMax(widest, fm.horizontalAdvance(line));
        m_naturalWidth = widest;
    }
    return m_maxTextWidth > 0 ? qMin(m_naturalWidth, m_maxTextWidth) : m_naturalWidth;
}

// Remembers one width, which suits a layout pass that asks for the same width repeatedly. Asking
// for two widths in turn lays the text out each time.
QStringList Text::displayedLines(int width) const
{
    if (width != m_linesWidth) {
        m_lines = layOut(width);
        m_linesWidth = width;
    }
    return m_lines;
}

QStringList Text::layOut(int width) const
{
    const QFontMetricsF fm(font());
    if (m_lineLimit == 1) {
        QString flat = m_shown;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {fm.elidedText(flat, m_elide, width)};
    }
    // Unlimited text still stops at a page of lines: a slice of short words
    // could otherwise wrap to more lines than a page holds.
    const int limit = m_lineLimit > 0 ? m_lineLimit : int(pageLines);
    QStringList lines;
    const QStringList paragraphs = m_shown.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font());
        // A word longer than the line (a path, a link, a branch name) breaks
        // where it must instead of running out of the widget.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            const QString piece = paragraphs[p].mid(line.textStart(), line.textLength());
            // With a limit of 3 this is reached when two lines are stored. Everything from here
            // on, later paragraphs included, is joined with spaces and elided if it is too wide,
            // so the text shows where it was cut.
            if (lines.size() == limit - 1) {
                // The last allowed line takes the rest of the text, cut at its end.
                QString rest = paragraphs[p].mid(line.textStart());
                for (int q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs[q];
                lines << fm.elidedText(rest, Qt::ElideRight, width);
                layout.endLayout();
                return lines;
            }
            // Wrapping leaves the space at the end of the piece; kept, it would shift centred or
            // right-aligned lines.
            lines << piece.trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

QSize Text::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Rounded up, since a width even a fraction too small would elide or wrap the text. Lines are
    // counted at this width because a maximum text width can force wrapping. Empty text has width
    // 0 and is laid out at 1.
    const int width = int(std::ceil(naturalWidth()));
    const int lines = m_lineLimit == 1 ? 1 : qMax(1, int(displayedLines(qMax(1, width)).size()));
    return QSize(width, int(std::ceil(fm.height() * lines)));
}

QSize Text::minimumSizeHint() const
{
    // With the minimum equal to the hint, a layout cannot squeeze the text. Otherwise it may
    // shrink to no width and one line of height.
    if (m_fixed)
        return sizeHint();
    const QFontMetricsF fm(font());
    return QSize(0, int(std::ceil(fm.height())));
}

// A single line is equally high at every width, so the layout need not ask.
bool Text::hasHeightForWidth() const
{
    return m_lineLimit != 1;
}

int Text::heightForWidth(int width) const
{
    const QFontMetricsF fm(font());
    const int lines = m_lineLimit == 1 ? 1 : qMax(1, int(displayedLines(qMax(1, width)).size()));
    return int(std::ceil(fm.height() * lines));
}

void Text::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    const QFontMetricsF fm(font());
    const QStringList lines = displayedLines(width());
    const double blockHeight = fm.height() * lines.size();
    // Top alignment keeps 0. Centred, two lines of 15 in a height of 60 start at (60 - 30) / 2 =
    // 15. A block taller than the widget gets a negative start and is clipped evenly at both ends.
    double y = 0;
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - blockHeight) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - blockHeight;
    for (const QString& line : lines) {
        const QRectF rect(0, y, width(), fm.height());
        painter.drawText(rect, int((m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), line);
        y += fm.height();
    }
}

void Text::changeEvent(QEvent* event)
{
    // This is how setFont() drops the old measurements; without it the text would be laid out with
    // the widths of the previous font.
    if (event->type() == QEvent::FontChange)
        refresh();
    QWidget::changeEvent(event);
}

void Text::refresh()
{
    // The caches are dropped before updateGeometry(), so the layout's next size request measures
    // afresh. A single line keeps a fixed height, while wrapped text may change its height with
    // its width.
    m_linesWidth = -1;
    m_naturalWidth = -1;
    if (m_fixed)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Preferred, m_lineLimit == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    updateGeometry();
    update();
}

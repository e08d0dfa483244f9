#include "ui/SelectableText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QWheelEvent>

#include <cmath>

SelectableText::SelectableText(Qt::TextFormat format, QWidget* parent)
    : QTextBrowser(parent)
    , m_format(format)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // A run longer than the line breaks where it must; the text keeps every
    // character it had.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    setTextInteractionFlags(
        format == Qt::RichText ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse : Qt::TextSelectableByMouse);
    // As a selectable label: a click gives it the keyboard (for a copy), Tab passes by.
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setColor(Qt::white);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this,
        [this](const QUrl& url) { Q_EMIT linkActivated(url.toString(QUrl::FullyEncoded)); });
    connect(document(), &QTextDocument::contentsChanged, this, &SelectableText::contentsMoved);
}

void SelectableText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    if (m_format == Qt::RichText)
        setHtml(text);
    else
        setPlainText(text);
}

void SelectableText::setColor(const QColor& color)
{
    setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4); background: transparent; border: none;")
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue())
                      .arg(color.alpha()));
}

QString SelectableText::selectedText() const
{
    // The cursor gives paragraph and line separators for the line breaks and
    // keeps every other character (the plain-text conversion of a copy turns
    // no-break spaces into spaces).
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

QMimeData* SelectableText::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    if (m_format == Qt::RichText)
        data->setHtml(textCursor().selection().toHtml());
    data->setText(selectedText());
    return data;
}

QVariant SelectableText::loadResource(int, const QUrl&)
{
    // Outside text never makes the view read a file or the network.
    return {};
}

void SelectableText::keyPressEvent(QKeyEvent* event)
{
    // Copy and select all are its own; the keys that would scroll go on to the
    // page around it, as they do past a label.
    if (event == QKeySequence::Copy || event == QKeySequence::SelectAll) {
        QTextBrowser::keyPressEvent(event);
        return;
    }
    event->ignore();
}

void SelectableText::wheelEvent(QWheelEvent* event)
{
    // The page around it scrolls (and control with the wheel does not zoom the text).
    event->ignore();
}

void SelectableText::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        contentsMoved();
}

void SelectableText::contentsMoved()
{
    m_hfwWidth = -1;
    updateGeometry();
}

QSize SelectableText::sizeHint() const
{
    const QFontMetricsF fm(font());
    const int width = int(std::ceil(fm.averageCharWidth() * 40));
    return QSize(width, heightForWidth(width));
}

QSize SelectableText::minimumSizeHint() const
{
    // Never wider than its parent lets it be: the text wraps to any width.
    const QFontMetricsF fm(font());
    return QSize(0, int(std::ceil(fm.height())));
}

bool SelectableText::hasHeightForWidth() const
{
    return true;
}

int SelectableText::heightForWidth(int width) const
{
    if (width == m_hfwWidth)
        return m_hfwHeight;
    QTextDocument* doc = document();
    const int frame = 2 * frameWidth();
    const qreal textWidth = qMax(1, width - frame);
    const qreal laidOut = doc->textWidth();
    // Measured at that width, then laid out again at the width shown (once
    // the layout settles, the two are one and nothing is laid out twice).
    if (laidOut != textWidth)
        doc->setTextWidth(textWidth);
    const int height = int(std::ceil(doc->size().height())) + frame;
    if (laidOut != textWidth)
        doc->setTextWidth(laidOut);
    m_hfwWidth = width;
    m_hfwHeight = height;
    return height;
}

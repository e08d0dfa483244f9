#pragma once

#include "ui/Fonts.h"

#include <QColor>
#include <QWidget>

// Text with a style, a line limit and truncation: the kit's label. A limit of 1
// cuts the single line at its end (or middle); a larger limit wraps and cuts
// the last line. `setMaximumTextWidth` bounds the natural width (a name cut at
// 80 pt); `setFixedToNaturalSize` keeps the text from being squeezed.
class Text : public QWidget
{
    Q_OBJECT
public:
    explicit Text(const QString& text = {}, QWidget* parent = nullptr);
    // A one-line label in the system font that keeps its natural size.
    static Text* label(
        const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    int lineLimit() const { return m_lineLimit; }
    void setLineLimit(int lines); // 0: unlimited

    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    void setMaximumTextWidth(double width); // 0: none
    void setFixedToNaturalSize(bool fixed);

    // The natural width of the whole text on one line, bounded by the maximum text width.
    double naturalWidth() const;
    // What is drawn for a given width: the lines after wrapping and truncation.
    QStringList displayedLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString m_text;
    QColor m_color = Qt::white;
    int m_lineLimit = 1;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    double m_maxTextWidth = 0;
    bool m_fixed = false;
};

#pragma once

#include "ui/Fonts.h"

#include <QColor>
#include <QWidget>

// Text with a style, a line limit and truncation: the kit's label. A limit of 1
// cuts the single line at its end (or middle); a larger limit wraps and cuts
// the last line. `setMaximumTextWidth` bounds the natural width (a name cut at
// 80 pt); `setFixedToNaturalSize` keeps the text from being squeezed.
// Only a slice of a long text is ever laid out (about a line's worth per line
// allowed, a page when unlimited), ending in "…" where it was cut: outside text
// of any size or shape is laid out without stalling the main thread.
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
    // What is laid out: the text, or its first slice and "…".
    const QString& shownText() const { return m_shown; }
    bool isCut() const { return m_cut; }

    // How much of a text is laid out (also by the views that lay out text
    // themselves, through Words::shortened).
    static constexpr qsizetype lineCharacters = 400;
    static constexpr qsizetype pageCharacters = 4000;
    static constexpr qsizetype pageLines = 80;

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
    void reslice();
    QStringList layOut(int width) const;

    QString m_text;
    QString m_shown;
    bool m_cut = false;
    // The last layout, for the repeated asks of one layout pass.
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
    mutable double m_naturalWidth = -1;
    QColor m_color = Qt::white;
    int m_lineLimit = 1;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    double m_maxTextWidth = 0;
    bool m_fixed = false;
};

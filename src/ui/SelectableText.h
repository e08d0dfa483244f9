#pragma once

#include <QTextBrowser>

class QMimeData;

// Outside text the user reads, selects and copies (a reply, a command), as
// tall as its text at the width it is given. It wraps between words, and
// anywhere inside a run longer than the line (a path, a hash, a link), so no
// run widens it past its parent; no character is added to make it wrap, and a
// copy gives exactly the text shown. It scrolls nothing itself: the wheel and
// the keys it does not use go to the view around it. Links are never followed
// nor loaded: a click on one is reported through `linkActivated`.
class SelectableText final : public QTextBrowser
{
    Q_OBJECT
public:
    // Rich text gets links a click reports; plain text shows as it is.
    explicit SelectableText(Qt::TextFormat format, QWidget* parent = nullptr);

    // What was set, markup included for rich text.
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setColor(const QColor& color);

    // The selection as it is copied: the text between its ends, line breaks as "\n".
    QString selectedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void linkActivated(const QString& link);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    QVariant loadResource(int type, const QUrl& name) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void contentsMoved();

    Qt::TextFormat m_format;
    QString m_text;
    // The last height asked for, by width: a layout pass asks several times.
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

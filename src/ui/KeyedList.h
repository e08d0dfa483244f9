#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// A vertical list of rows, each named by a key (a pull request's id, a push's
// id, a session's id), that keeps its widgets in step with the model's rows by
// key: a row's widget stays while its key is listed, whatever the order, and is
// brought up to date in place. Widgets exist only for the rows in or near the
// visible part, so a list of hundreds costs what a screenful costs. Scrolls
// with the wheel; no bars, no frame, and it paints nothing of its own.
class KeyedList final : public QWidget
{
    Q_OBJECT
public:
    struct Rows
    {
        // A new widget for a key, a child of `parent`. Required.
        std::function<QWidget*(const QString& key, QWidget* parent)> make;
        // Brings a made widget up to the model's state of its key. Required.
        std::function<void(const QString& key, QWidget* widget)> update;
        // The list lets go of a key's widget (deleted later); optional.
        std::function<void(const QString& key)> retire;
    };

    explicit KeyedList(Rows rows, QWidget* parent = nullptr);
    ~KeyedList() override;

    // The model's rows in order. Widgets of keys no longer listed go; every made
    // row is updated.
    void setKeys(const QStringList& keys);
    const QStringList& keys() const { return m_keys; }
    // Updates every made row (the model changed, its order did not).
    void updateRows();

    // Widgets before the first row and after the last one, always made, laid out
    // at the list's width (the list takes them over; none removes them).
    void setHeader(QWidget* header);
    void setFooter(QWidget* footer);
    void setSpacing(int pixels);

    // The widget of a key while it is made, else null.
    QWidget* widget(const QString& key) const { return m_made.value(key); }
    // The keys whose widgets are made, in list order.
    QStringList madeKeys() const;

    int scrollOffset() const { return m_offset; }
    void scrollTo(int offset);
    // Scrolls the least that shows the key's row whole (as far as it fits).
    void ensureVisible(const QString& key);
    // The same for the row (or header, or footer) that holds the widget.
    void ensureWidgetVisible(QWidget* inside);
    // Tab within the list: from `from` (inside it; none: from before the header,
    // or after the footer going back) to the next control of the header, the
    // rows in their order (made when they are not) and the footer, scrolled
    // into view. False at the end, which it leaves to whatever holds the list.
    bool moveFocus(QWidget* from, bool forward);
    int contentHeight() const { return m_contentHeight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int viewportHeight() const;
    // A row not made yet is taken to be as high as a measured one.
    int heightOf(const QString& key) const;
    int measure(QWidget* widget) const;
    void relayout();
    void drop(const QString& key);
    // The key of the made row that has the keyboard, if one has.
    QString focusedKey() const;

    Rows m_rows;
    QStringList m_keys;
    QHash<QString, QWidget*> m_made;
    QHash<QString, int> m_heights; // measured rows
    QWidget* m_header = nullptr;
    QWidget* m_footer = nullptr;
    int m_spacing = 0;
    int m_offset = 0;
    int m_contentHeight = 0;
    bool m_laying = false;
};

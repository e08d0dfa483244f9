#pragma once

#include "ui/Fill.h"

#include <functional>

// A button in the plain style: no chrome of its own, its label is whatever
// children it holds, it runs its action on a click. It knows whether the
// pointer is over it, from the hover registry (inside the notch) or from the
// widget's own enter and leave events (elsewhere), and can brighten a fill.
// It takes the keyboard focus with Tab (never with a click, which leaves the
// keyboard where it was), rings itself while it holds it and acts on Space and
// Return. The notch has the keyboard only when the shortcut opened it.
class PlainButton : public Fill
{
    Q_OBJECT
public:
    enum class HoverSource { registry, widget };

    explicit PlainButton(QWidget* parent = nullptr, HoverSource source = HoverSource::registry);

    void setAction(std::function<void()> action) { m_action = std::move(action); }
    bool isHovering() const { return m_hovering; }
    // Fill colours while hovered and otherwise (both transparent by default).
    void setHoverFill(const QColor& normal, const QColor& hovered);

    // Runs the action as a click would.
    void click();

Q_SIGNALS:
    void clicked();
    void hoveringChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool on);

    std::function<void()> m_action;
    HoverSource m_source;
    bool m_hovering = false;
    bool m_pressed = false;
    QColor m_normalFill = Qt::transparent;
    QColor m_hoverFill = Qt::transparent;
};

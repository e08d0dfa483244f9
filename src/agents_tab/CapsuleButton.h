#pragma once

#include "ui/PlainButton.h"

class Text;

// The text buttons of the cards: a title on a white capsule, bright and black
// for the primary choice, faint and white otherwise; brighter under the pointer.
class CapsuleButton final : public PlainButton
{
    Q_OBJECT
public:
    enum class Style { primary, secondary };

    CapsuleButton(const QString& title, Style style, std::function<void()> action, QWidget* parent = nullptr);

    QString title() const;
    Style style() const { return m_style; }
    // Disabled buttons ignore clicks and draw at 0.4 opacity.
    void setActive(bool on);
    bool isActive() const { return m_active; }

    static double fillOpacity(Style style, bool hovering);

private:
    Style m_style;
    Text* m_text;
    bool m_active = true;
    std::function<void()> m_run;
};

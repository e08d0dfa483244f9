#pragma once

#include "ui/PlainButton.h"

#include <optional>

class Fill;
class Text;

// One tab of the open notch's tab bar: its title, a 5-pt status dot and a
// count of pending prompts on an orange capsule; a faint capsule marks the
// selected tab and, fainter, the hovered one.
class TabButton final : public PlainButton
{
    Q_OBJECT
public:
    TabButton(const QString& title, QWidget* parent = nullptr);

    void setState(bool selected, int badge, std::optional<QColor> dot);

    bool isSelected() const { return m_selected; }
    int badge() const { return m_badge; }
    std::optional<QColor> dot() const { return m_dot; }
    QString title() const;
    // The fill of the capsule behind the label as it stands.
    QColor capsuleColor() const { return color(); }
    QColor titleColor() const;

private:
    void restyle();

    Text* m_title;
    Fill* m_dotView;
    Fill* m_badgeView;
    Text* m_badgeText;
    bool m_selected = false;
    int m_badge = 0;
    std::optional<QColor> m_dot;
};

/*
 * Builds a capsule button with a title, a dot and a count in one row, and colours it from the
 * stored selection and the base class's hover flag. Both a new state and a hover change end in the
 * same restyling step, so neither overwrites the other. The dot and the count stay hidden until a
 * state asks for them.
 */
#include "notch/TabButton.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

TabButton::TabButton(const QString& title, QWidget* parent)
    : PlainButton(parent)
{
    setShape(Fill::Shape::capsule);
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 7, 4, 7, 4);
    m_title = new Text(title);
    m_title->setFont(Fonts::system(11, Fonts::Weight::semibold));
    m_title->setFixedToNaturalSize(true);
    row->addWidget(m_title, 0, Qt::AlignVCenter);

    m_dotView = new Fill(Fill::Shape::circle);
    m_dotView->setFixedSize(5, 5);
    m_dotView->hide();
    row->addWidget(m_dotView, 0, Qt::AlignVCenter);

    m_badgeView = new Fill(Fill::Shape::capsule, SystemColor::orange());
    auto* badgeRow = Stack::h(m_badgeView, 0);
    Stack::pad(badgeRow, 5, 1, 5, 1);
    m_badgeText = new Text;
    m_badgeText->setFont(Fonts::system(9, Fonts::Weight::bold));
    m_badgeText->setColor(Qt::black);
    m_badgeText->setFixedToNaturalSize(true);
    badgeRow->addWidget(m_badgeText);
    m_badgeView->hide();
    row->addWidget(m_badgeView, 0, Qt::AlignVCenter);

    // Keeps a surrounding layout from stretching the capsule beyond its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &PlainButton::hoveringChanged, this, &TabButton::restyle);
    restyle();
}

QString TabButton::title() const
{
    return m_title->text();
}

QColor TabButton::titleColor() const
{
    return m_title->color();
}

void TabButton::setState(bool selected, int badge, std::optional<QColor> dot)
{
    m_selected = selected;
    m_badge = badge;
    m_dot = dot;
    m_dotView->setVisible(dot.has_value());
    if (dot)
        m_dotView->setColor(*dot);
    // A count of 0 or less hides the capsule, though its text is still set; 1 is the first to
    // show.
    m_badgeView->setVisible(badge >= 1);
    m_badgeText->setText(QString::number(badge));
    restyle();
}

void TabButton::restyle()
{
    // Selection is tested first, so hovering the selected tab does not dim it from 0.16 to 0.08.
    if (m_selected)
        setColor(SystemColor::white(0.16));
    else if (isHovering())
        setColor(SystemColor::white(0.08));
    else
        setColor(Qt::transparent);
    m_title->setColor(m_selected ? SystemColor::white() : SystemColor::secondary());
}

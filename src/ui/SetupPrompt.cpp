/*
 * Builds a column of symbol, title, detail and button, all in the constructor. The equal stretches
 * at both ends share the spare height and so keep the group in the middle. A click goes through
 * PlainButton, which runs the function handed in.
 */
#include "ui/SetupPrompt.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

SetupPrompt::SetupPrompt(
    const QString& title, const QString& detail, const QString& button, std::function<void()> open, QWidget* parent)
    : QWidget(parent)
{
    // PlainButton skips an empty action silently, so without this check the button would look
    // usable and do nothing.
    Q_ASSERT_X(open, "SetupPrompt", "the button needs its action");
    auto* column = Stack::v(this, 8);
    column->addStretch(1);
    column->addWidget(new SymbolView(QStringLiteral("wrench.and.screwdriver"), 22, SystemColor::secondary(),
                          Symbol::Weight::regular, this),
        0, Qt::AlignHCenter);
    auto* titleText = new Text(title, this);
    titleText->setObjectName(QStringLiteral("title"));
    titleText->setFont(Fonts::system(12, Fonts::Weight::medium));
    titleText->setColor(SystemColor::secondary());
    titleText->setFixedToNaturalSize(true);
    column->addWidget(titleText, 0, Qt::AlignHCenter);
    auto* detailText = new Text(detail, this);
    detailText->setObjectName(QStringLiteral("detail"));
    detailText->setFont(Fonts::system(10));
    detailText->setColor(SystemColor::tertiary());
    detailText->setFixedToNaturalSize(true);
    column->addWidget(detailText, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    m_button = new PlainButton(this);
    // The object name is the caption itself, so a lookup by name must use the same string the
    // caller passed.
    m_button->setObjectName(button);
    m_button->setColor(SystemColor::white(0.9));
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The caption is a child laid out inside the button with padding around it; the Fixed policy
    // above keeps the column from stretching the button.
    auto* label = Stack::h(m_button, 0);
    Stack::pad(label, 12, 5, 12, 5);
    auto* buttonText = new Text(button, m_button);
    buttonText->setFont(Fonts::system(11, Fonts::Weight::semibold));
    buttonText->setColor(Qt::black);
    buttonText->setFixedToNaturalSize(true);
    label->addWidget(buttonText);
    // `open` is moved from here, so nothing below may call it.
    m_button->setAction(std::move(open));
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

/*
 * Shows a centred hint with an icon, a title, a detail line and one button that leads to the
 * set-up. The button calls the static openSetup, which needs nothing from the prompt itself. An
 * action set for testing takes the place of the real one for every prompt in the process.
 */
#include "onboarding/SetupPrompt.h"

#include "app/AppModel.h"
#include "notch/NotchPanelController.h"
#include "onboarding/OnboardingWindow.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

namespace {

// Handed out by reference so that setter and openSetup share one function. It starts empty, which
// means the real action runs; setting an empty function brings that back.
std::function<void()>& testAction()
{
    static std::function<void()> action;
    return action;
}

} // namespace

SetupPrompt::SetupPrompt(const QString& title, const QString& detail, const QString& button, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 8);
    // Together with the equal stretch at the end, this keeps the block in the middle of whatever
    // height the prompt gets.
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
    // The visible button title doubles as the object name, so a lookup by name has to use the same
    // text.
    m_button->setObjectName(button);
    m_button->setColor(SystemColor::white(0.9));
    // Keeps the button at its label plus the padding, 12 at the sides and 5 above and below.
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* label = Stack::h(m_button, 0);
    Stack::pad(label, 12, 5, 12, 5);
    auto* buttonText = new Text(button, m_button);
    buttonText->setFont(Fonts::system(11, Fonts::Weight::semibold));
    buttonText->setColor(Qt::black);
    buttonText->setFixedToNaturalSize(true);
    label->addWidget(buttonText);
    m_button->setAction([] { openSetup(); });
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void SetupPrompt::setActionForTesting(std::function<void()> action)
{
    testAction() = std::move(action);
}

void SetupPrompt::openSetup()
{
    if (testAction()) {
        testAction()();
        return;
    }
    AppModel* model = AppModel::current();
    // Without a current model a press does nothing. A missing notch, in contrast, only skips the
    // collapse.
    if (!model)
        return;
    if (NotchPanelController* notch = model->notch())
        notch->collapse();
    OnboardingWindow::shared().show(model, OnboardingWindow::Step::setup);
}

/*
 * Runs the walk-through inside the first-run window: a box for the current step above a bar with
 * the dots and two buttons. The state behind it is m_step; a change to it leads to showStep, which
 * replaces the step's view and brings dots, buttons and focus in line. On the last step the
 * primary button calls the close function instead. Results of tool checks come in by signal and go
 * to the view on screen if it shows them.
 */
#include "onboarding/OnboardingView.h"

#include "onboarding/ConnectStep.h"
#include "onboarding/IntroSteps.h"
#include "onboarding/SetupStep.h"
#include "onboarding/StepPieces.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Animations.h"
#include "ui/Controls.h"
#include "ui/Fill.h"
#include "ui/Palette.h"
#include "ui/Stack.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

// Has to equal the number of OnboardingWindow::Step values, since the dots compare their index, 0
// to 3, with the step's raw value.
constexpr int kSteps = 4;

} // namespace

StepDots::StepDots(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StepDots::setCurrent(OnboardingWindow::Step step)
{
    m_current = step;
    // A repaint is enough: one dot is long on every step, so the total width stays the same.
    update();
}

QSize StepDots::sizeHint() const
{
    // One long capsule, the others round, 6 apart.
    return {16 + (kSteps - 1) * 6 + (kSteps - 1) * 6, 6};
}

void StepDots::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    double x = 0;
    const double top = (height() - 6) / 2.0;
    for (int i = 0; i < kSteps; ++i) {
        const bool current = i == int(m_current);
        const double w = current ? 16 : 6;
        QColor c = current ? Palette::blue() : SystemColor::secondary();
        if (!current)
            c.setAlphaF(0.3f);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, top, w, 6), 3, 3);
        // Moves on by the width just drawn, so the dots after the long one shift right. On the
        // second step they start at 0, 12, 34 and 46, and the last ends at 52.
        x += w + 6;
    }
}

OnboardingView::OnboardingView(
    Step step, const OnboardingWindow::Services& services, std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_close(std::move(close))
    , m_step(step)
{
    // The channel and the clock are left out because they may be missing. The functions are
    // checked here since showStep calls them without a test of its own.
    Q_ASSERT_X(m_services.settings && m_services.tools && m_services.logo && m_services.shortcut && m_close,
        "OnboardingView", "every service is required");
    applyWindowLook(this);
    auto* column = Stack::v(this, 0);
    m_stepBox = new QWidget(this);
    auto* box = Stack::v(m_stepBox, 0);
    Stack::pad(box, 36, 40, 36, 0);
    column->addWidget(m_stepBox, 1);

    auto* divider = new Fill(Fill::Shape::rectangle, SystemColor::white(0.12), this);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto* bar = Stack::h(nullptr, 8);
    Stack::pad(bar, 24, 14, 24, 14);
    m_dots = new StepDots(this);
    bar->addWidget(m_dots, 0, Qt::AlignVCenter);
    bar->addStretch();
    m_back = new StepButton(QStringLiteral("Back"), StepButton::Style::secondary, this);
    m_back->setAction([this] { go(-1); });
    bar->addWidget(m_back, 0, Qt::AlignVCenter);
    m_primary = new StepButton(primaryTitle(m_step), StepButton::Style::primary, this);
    m_primary->setAction([this] { primary(); });
    bar->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addLayout(bar);

    // Every check ends with checkingChanged, after what it found is in place.
    connect(m_services.tools, &EnvironmentCheck::checkingChanged, this, &OnboardingView::refreshTools);
    // Has to come last: it uses the step box's layout, the dots and both buttons. The stepChanged
    // it emits here reaches no outside listener, as none can be connected yet.
    showStep();
}

QString OnboardingView::primaryTitle(Step step)
{
    switch (step) {
    case Step::welcome:
        return QStringLiteral("Get started");
    case Step::setup:
    case Step::connect:
        return QStringLiteral("Continue");
    case Step::done:
        return QStringLiteral("Start using Quorbel");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new step lacks a title.
    return {};
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    // Return presses the button that goes on, on every step.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_primary->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::setStep(Step step)
{
    // Asking for the step already shown keeps its view, and with it whatever the user has entered
    // there.
    if (step == m_step)
        return;
    m_step = step;
    showStep();
}

void OnboardingView::go(int by)
{
    // step() gives none outside 0 to 3, so going back from the first step or on from the last does
    // nothing.
    if (const auto next = OnboardingWindow::step(int(m_step) + by))
        setStep(*next);
}

void OnboardingView::primary()
{
    switch (m_step) {
    case Step::done:
        m_close();
        return;
    case Step::connect:
        // Accepted before go(1), which replaces the view; afterwards connectStep() would no longer
        // find it.
        if (ConnectStep* connect = connectStep())
            connect->accept();
        break;
    case Step::welcome:
    case Step::setup:
        break;
    }
    go(1);
}

SetupStep* OnboardingView::setupStep() const
{
    // The cast gives null while another step is shown, which is how callers tell whether this one
    // is on screen.
    return qobject_cast<SetupStep*>(m_stepView);
}

ConnectStep* OnboardingView::connectStep() const
{
    return qobject_cast<ConnectStep*>(m_stepView);
}

void OnboardingView::showStep()
{
    if (m_stepView) {
        m_stepView->hide();
        // Deleted later, from the event loop, because the call that led here may have come from
        // inside the old view. It is hidden at once so that it takes no room in the layout beside
        // the new one.
        m_stepView->deleteLater();
    }
    const EnvironmentCheck& tools = *m_services.tools;
    switch (m_step) {
    case Step::welcome:
        m_stepView = WelcomeStep::make(m_services.logo(72), m_services.channel, m_stepBox);
        break;
    case Step::setup:
        m_stepView = new SetupStep(tools.environment(), tools.isChecking(), m_services.setup, m_stepBox);
        break;
    case Step::connect:
        m_stepView = new ConnectStep(tools.environment(), m_services.connect, m_stepBox);
        break;
    case Step::done:
        m_stepView = DoneStep::make(m_services.shortcut(), m_stepBox);
        break;
    }
    m_stepBox->layout()->addWidget(m_stepView);
    m_stepView->show();
    Transition::enter(m_stepView, Transition::Edge::none, 0.2, 1.0);

    m_dots->setCurrent(m_step);
    // The first step has nothing before it, and the last offers only its closing button.
    m_back->setVisible(m_step == Step::setup || m_step == Step::connect);
    m_primary->setText(primaryTitle(m_step));
    // Each step starts with the keyboard on the button that goes on, where Return presses it anyway.
    m_primary->setFocus(Qt::OtherFocusReason);
    Q_EMIT stepChanged();
}

void OnboardingView::refreshTools()
{
    const EnvironmentCheck& tools = *m_services.tools;
    // The other two steps show nothing about the tools. A step that is not on screen needs no
    // update, because showStep builds it from the environment as it is then.
    if (SetupStep* setup = setupStep())
        setup->update(tools.environment(), tools.isChecking());
    else if (ConnectStep* connect = connectStep())
        connect->update(tools.environment());
}

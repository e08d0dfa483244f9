#include "onboarding/OnboardingWindow.h"

#include "onboarding/OnboardingView.h"
#include "platform/Dispatch.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Animations.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>

std::optional<OnboardingWindow::Step> OnboardingWindow::step(int raw)
{
    if (raw < int(Step::welcome) || raw > int(Step::done))
        return std::nullopt;
    return Step(raw);
}

bool OnboardingWindow::isDue(const Settings& settings)
{
    return settings.onboardingFinishedVersion() < version && settings.onboardingClosedEarly(version) < 2;
}

OnboardingWindow::OnboardingWindow(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    Q_ASSERT_X(m_services.settings && m_services.tools && m_services.application, "OnboardingWindow",
        "the settings, the installed-tools check and the application object are required");
}

OnboardingWindow::~OnboardingWindow()
{
    // Leaving with the application records nothing.
    m_services.application->removeEventFilter(this);
    if (m_view) {
        m_view->removeEventFilter(this);
        delete m_view.data();
    }
}

QWidget* OnboardingWindow::window() const
{
    return m_view.data();
}

OnboardingView* OnboardingWindow::view() const
{
    return m_view.data();
}

std::optional<OnboardingWindow::Step> OnboardingWindow::shownStep() const
{
    if (!m_view)
        return std::nullopt;
    return m_view->step();
}

void OnboardingWindow::show(Step step)
{
    if (m_view) {
        // The same window, moved to the step: the tools watch already runs.
        m_view->setStep(step);
        m_view->raise();
        m_view->activateWindow();
        return;
    }
    // The view is a window of its own and may outlive this one for a moment.
    auto* view = new OnboardingView(step, m_services, Dispatch::handBack(this, [this] { finish(); }));
    // Of a fixed size: no maximize button.
    view->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    if (m_services.clock)
        useFrameClock(view, *m_services.clock);
    // Desktops list windows by title; the title bar is the window manager's.
    view->setWindowTitle(QStringLiteral("Set up Quorbel"));
    view->setFixedSize(600, 540);
    // Escape closes as the close button does (an early close until finished).
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        auto* closeKey = new QShortcut(keys, view);
        connect(closeKey, &QShortcut::activated, view, &QWidget::close);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        view->move(screen->availableGeometry().center() - view->rect().center());
    view->installEventFilter(this);
    // Quitting closes every window first; that close is no early one.
    m_quitting = false;
    m_services.application->installEventFilter(this);
    m_view = view;

    m_services.tools->watch(true);
    view->show();
    view->raise();
    view->activateWindow();
}

void OnboardingWindow::finish()
{
    // Written first: a close after finishing never counts as an early one.
    m_services.settings->setOnboardingFinishedVersion(version);
    if (m_view)
        m_view->close();
}

bool OnboardingWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_services.application && event->type() == QEvent::Quit)
        m_quitting = true;
    else if (watched == m_view && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void OnboardingWindow::windowWillClose()
{
    m_services.application->removeEventFilter(this);
    Settings& settings = *m_services.settings;
    if (!m_quitting && settings.onboardingFinishedVersion() <= 1)
        settings.setOnboardingClosedEarly(version, settings.onboardingClosedEarly(version) + 1);
    m_services.tools->watch(false);
    // The view and its steps go with the window; the next show builds new ones.
    OnboardingView* view = m_view;
    m_view = nullptr;
    view->removeEventFilter(this);
    view->deleteLater();
}

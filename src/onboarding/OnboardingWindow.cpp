#include "onboarding/OnboardingWindow.h"

#include "platform/UserDefaults.h"

bool OnboardingWindow::isDue(const UserDefaults& defaults)
{
    const qint64 finished = defaults.integer(QStringLiteral("onboarding.finishedVersion"));
    const qint64 closedEarly = defaults.integer(QStringLiteral("onboarding.closedEarly.") + QString::number(version));
    return finished < version && closedEarly < 2;
}

void OnboardingWindow::show(AppModel*, Step step)
{
    // Placeholder: the window and its steps come with the first-run work.
    m_step = step;
}

#pragma once

#include "onboarding/ConnectStep.h"
#include "onboarding/SetupStep.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class EnvironmentCheck;
class OnboardingView;
class Settings;

// The first-run window: four steps that introduce Quorbel, show which tools are
// here, turn its features on and tell how to open the notch. It opens by
// itself at start-up until the user finished it once or closed it early twice;
// the set-up buttons open it again at any time. One per run, made by the
// application's assembly. Main thread.
class OnboardingWindow final : public QObject
{
    Q_OBJECT
public:
    enum class Step { welcome, setup, connect, done };

    // The version of the first-run walk-through; a new version shows it again.
    static constexpr int version = 2;

    struct Services
    {
        // Where finishing and early closes are recorded.
        Settings* settings = nullptr;
        // Watched while the window is open.
        EnvironmentCheck* tools = nullptr;
        // The application object: its quit closes every window, and that close
        // is no early one.
        QObject* application = nullptr;
        SetupStep::Services setup;
        ConnectStep::Services connect;
        // The application's logo at a side.
        std::function<QWidget*(double side)> logo;
        // The time its spinners show.
        const Clock* clock = nullptr;
        // The release channel the welcome's badge names; none: no badge.
        std::optional<QString> channel;
        // The open shortcut as shown; none while it is off.
        std::function<std::optional<QString>()> shortcut;
    };

    // The step of a raw value (0 to 3); none for any other.
    static std::optional<Step> step(int raw);
    // Due while the user has neither finished this version nor closed it early twice.
    static bool isDue(const Settings& settings);

    explicit OnboardingWindow(Services services, QObject* parent = nullptr);
    ~OnboardingWindow() override;

    // Brings the window to the step and to the front, opening it when needed.
    void show(Step step);
    // What the last step's button does: records that the user finished, then closes.
    void finish();

    // The open window, none when closed.
    QWidget* window() const;
    OnboardingView* view() const;
    // The step the open window shows; none when it is closed.
    std::optional<Step> shownStep() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose();

    Services m_services;
    QPointer<OnboardingView> m_view;
    bool m_quitting = false;
};

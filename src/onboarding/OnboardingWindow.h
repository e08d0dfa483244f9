#pragma once

#include <optional>

class AppModel;
class UserDefaults;

// The first-run window that walks the user through the features. One per run,
// made by the application's assembly.
class OnboardingWindow final
{
public:
    enum class Step { welcome, setup, connect, done };

    // The version of the first-run walk-through; a new version shows it again.
    static constexpr int version = 2;

    // Due while the user has neither finished this version nor closed it early twice.
    static bool isDue(const UserDefaults& defaults);

    // Brings the window to the step and to the front, opening it when needed.
    void show(AppModel* model, Step step);

    // The step last shown, none before the first show.
    std::optional<Step> shownStep() const { return m_step; }

private:
    std::optional<Step> m_step;
};

#pragma once

#include "onboarding/OnboardingWindow.h"

#include <QList>
#include <QWidget>

#include <functional>

class ConnectStep;
class SetupStep;
class StepButton;

// The dots under the first-run window's steps: the current one long and lit.
class StepDots final : public QWidget
{
    Q_OBJECT
public:
    explicit StepDots(QWidget* parent = nullptr);
    void setCurrent(OnboardingWindow::Step step);
    OnboardingWindow::Step current() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingWindow::Step m_current = OnboardingWindow::Step::welcome;
};

// The first-run window's content: the current step above a bar with the dots,
// "Back" and the button that goes on (Return presses it). A step's view is
// made anew each time it is shown.
class OnboardingView final : public QWidget
{
    Q_OBJECT
public:
    using Step = OnboardingWindow::Step;

    // `close` ends the walk-through (the last step's button).
    OnboardingView(
        Step step, const OnboardingWindow::Services& services, std::function<void()> close, QWidget* parent = nullptr);

    Step step() const { return m_step; }
    void setStep(Step step);
    // Moves by that many steps; nothing when there is no step there.
    void go(int by);

    // What the bottom bar's primary button does on the current step.
    void primary();

    // For tests.
    SetupStep* setupStep() const;
    ConnectStep* connectStep() const;
    StepButton* primaryButton() const { return m_primary; }
    StepButton* backButton() const { return m_back; }
    StepDots* dots() const { return m_dots; }
    // The primary button's title on a step.
    static QString primaryTitle(Step step);

Q_SIGNALS:
    void stepChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showStep();
    void refreshTools();

    OnboardingWindow::Services m_services;
    std::function<void()> m_close;
    Step m_step;
    QWidget* m_stepBox = nullptr;
    QWidget* m_stepView = nullptr;
    StepDots* m_dots = nullptr;
    StepButton* m_back = nullptr;
    StepButton* m_primary = nullptr;
};

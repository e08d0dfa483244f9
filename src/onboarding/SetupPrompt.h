#pragma once

#include <QWidget>

#include <functional>

class PlainButton;

// The prompt shown while a feature's tools are not set up: a wrench symbol, a
// title, a detail and a button that closes the notch and opens the first-run
// window on its set-up step.
class SetupPrompt final : public QWidget
{
    Q_OBJECT
public:
    SetupPrompt(const QString& title, const QString& detail, const QString& button, QWidget* parent = nullptr);

    PlainButton* button() const { return m_button; }

    // What the button does: collapse the notch of the live settings model, then
    // show the first-run window at set-up; nothing without a live model.
    static void openSetup();
    // Tests observe the press instead.
    static void setActionForTesting(std::function<void()> action);

private:
    PlainButton* m_button;
};

#pragma once

#include <QWidget>

#include <functional>

class PlainButton;

// The prompt shown while a feature's tools are not set up: a wrench symbol, a
// title, a detail and a button that runs `open` (the application closes the
// notch and opens the first-run window on its set-up step).
class SetupPrompt final : public QWidget
{
    Q_OBJECT
public:
    SetupPrompt(const QString& title, const QString& detail, const QString& button, std::function<void()> open,
        QWidget* parent = nullptr);

    PlainButton* button() const { return m_button; }

private:
    PlainButton* m_button;
};

#pragma once

#include "onboarding/Feedback.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class EnvironmentCheck;
class PlainButton;
class QLineEdit;
class QPlainTextEdit;
class StepButton;
class Settings;
class Text;

// The feedback form: the kind, the message, an optional reply address and
// what goes with it, sent to the build's service or, failing that, written as
// an e-mail. The message stays in the form on every failure.
class FeedbackView final : public QWidget
{
    Q_OBJECT
public:
    enum class State { editing, sending, sent, failed };

    struct Services
    {
        Feedback::Config config;
        // Keeps the reply address for the next time.
        Settings* settings = nullptr;
        EnvironmentCheck* tools = nullptr;
        QString version; // the build's version text
        Feedback::SystemFacts facts;
        // Hands a mail link to the desktop's mail program; false when none took it.
        std::function<bool(const QUrl&)> openMail;
        // How long "Sent" shows before the window closes.
        int closeDelayMs = 1200;
    };

    FeedbackView(const Services& services, Feedback::Kind kind, std::function<void()> close, QWidget* parent = nullptr);

    Feedback::Kind kind() const { return m_kind; }
    void setKind(Feedback::Kind kind);
    State state() const { return m_state; }

    void send();
    void emailInstead();

    // The texts as they go out.
    QString message() const;
    QString email() const;
    // The reply address as sent: blanks and tabs trimmed at both ends, line breaks kept.
    static QString trimmedEmail(const QString& text);

    // For tests.
    QPlainTextEdit* messageField() const { return m_message; }
    QLineEdit* emailField() const { return m_email; }
    StepButton* sendButton() const { return m_send; }
    StepButton* cancelButton() const { return m_cancel; }
    PlainButton* emailButton() const { return m_emailInstead; }
    Text* status() const { return m_status; }
    Text* caption() const { return m_caption; }
    PlainButton* kindButton(Feedback::Kind kind) const;
    // What the empty message field shows.
    QString prompt() const;

private:
    void refresh();
    void setState(State state, const QString& message = {});
    Feedback::Details readDetails() const;

    Services m_services;
    std::function<void()> m_close;
    Feedback::Kind m_kind;
    State m_state = State::editing;
    Feedback::Details m_details;
    QList<PlainButton*> m_kinds;
    QPlainTextEdit* m_message = nullptr;
    QLineEdit* m_email = nullptr;
    Text* m_caption = nullptr;
    Text* m_status = nullptr;
    PlainButton* m_emailInstead = nullptr;
    StepButton* m_cancel = nullptr;
    StepButton* m_send = nullptr;
};

// The one feedback window of the run: opens the form for a kind, or brings the
// open one to the front with that kind chosen. Made by the application's
// assembly. Main thread.
class FeedbackWindow final : public QObject
{
    Q_OBJECT
public:
    explicit FeedbackWindow(FeedbackView::Services services, QObject* parent = nullptr);
    ~FeedbackWindow() override;

    // Whether this build sends feedback anywhere.
    bool isOffered() const { return Feedback::isOffered(m_services.config); }

    void show(Feedback::Kind kind);
    // The open form, none when closed.
    FeedbackView* view() const { return m_view; }
    Feedback::Kind kind() const { return m_kind; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FeedbackView::Services m_services;
    Feedback::Kind m_kind = Feedback::Kind::bug;
    QPointer<FeedbackView> m_view;
};

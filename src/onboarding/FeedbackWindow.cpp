/*
 * Shows the feedback form in a window and sends what was typed, either to the service or through
 * the mail program. In the form, user actions change the kind, the text or the state, and refresh
 * then derives the look of every button and line from those together with the configured
 * addresses. The window object owns at most one form: show creates it or brings it forward, and
 * closing it by any route passes through eventFilter, which lets it go. The form never deletes
 * itself; it only calls the close function it was given.
 */
#include "onboarding/FeedbackWindow.h"

#include "onboarding/StepPieces.h"
#include "platform/Dispatch.h"
#include "settings/Settings.h"
#include "terminals/EnvironmentCheck.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

FeedbackView::FeedbackView(const Services& services, Feedback::Kind kind, std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_close(std::move(close))
    , m_kind(kind)
{
    Q_ASSERT_X(m_services.settings && m_services.tools && m_services.openMail && m_close, "FeedbackView",
        "every service is required");
    applyWindowLook(this);
    auto* column = Stack::v(this, 12);
    Stack::pad(column, 20, 20, 20, 20);

    // The kinds as one segmented row.
    auto* picker = new Fill(Fill::Shape::rounded, SystemColor::white(0.06), this);
    picker->setCornerRadius(7);
    auto* segments = Stack::h(picker, 2);
    Stack::pad(segments, 2, 2, 2, 2);
    for (const Feedback::Kind k : Feedback::allKinds()) {
        auto* segment = new PlainButton(picker, PlainButton::HoverSource::widget);
        segment->setObjectName(Feedback::title(k));
        segment->setShape(Fill::Shape::rounded);
        segment->setCornerRadius(5);
        segment->setCursor(Qt::PointingHandCursor);
        auto* l = Stack::h(segment, 0);
        Stack::pad(l, 8, 3, 8, 3);
        auto* title = Text::label(Feedback::title(k), 12, Fonts::Weight::regular, SystemColor::primary(), segment);
        l->addWidget(title, 0, Qt::AlignCenter);
        // The kind is captured by value, as the loop variable is gone when the click comes.
        segment->setAction([this, k] { setKind(k); });
        segments->addWidget(segment, 1);
        // Added in the order of allKinds, which kindButton depends on.
        m_kinds << segment;
    }
    column->addWidget(picker);

    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setMinimumHeight(150);
    m_message->setFont(Fonts::system(13));
    m_message->setTabChangesFocus(true);
    m_message->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgb(22, 22, 24); color: rgba(255, 255, 255, 230); border: 1px solid "
        "rgba(255, 255, 255, 30); border-radius: 6px; padding: 4px; }"));
    column->addWidget(m_message, 1);

    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(QStringLiteral("Your email, if you'd like a reply (optional)"));
    // Filled in before textChanged is connected below, so loading the saved address doesn't write
    // it back to the settings.
    m_email->setText(m_services.settings->feedbackEmail());
    column->addWidget(m_email);

    m_caption = new Text(QString(), this);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setFont(Fonts::system(11));
    m_caption->setColor(SystemColor::secondary());
    m_caption->setLineLimit(0);
    column->addWidget(m_caption);

    auto* bottom = Stack::h(nullptr, 8);
    auto* statusArea = Stack::v(nullptr, 2);
    m_status = new Text(QString(), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFont(Fonts::system(11));
    m_status->setLineLimit(0);
    statusArea->addWidget(m_status);
    m_emailInstead = new LinkButton(QStringLiteral("Email it instead"), this);
    m_emailInstead->setAction([this] { emailInstead(); });
    statusArea->addWidget(m_emailInstead, 0, Qt::AlignLeft);
    bottom->addLayout(statusArea, 1);
    m_cancel = new StepButton(QStringLiteral("Cancel"), StepButton::Style::secondary, this);
    m_cancel->setAction([this] { m_close(); });
    bottom->addWidget(m_cancel, 0, Qt::AlignBottom);
    m_send = new StepButton(QStringLiteral("Send"), StepButton::Style::primary, this);
    m_send->setAction([this] {
        // Ctrl+Return and Return in the address field also end up in this action, so the enabled
        // state is checked here as well.
        if (m_send->isEnabled())
            send();
    });
    bottom->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(bottom);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { m_close(); });
    // Return in the message writes a new line; Ctrl+Return (and Return in the
    // address field) sends.
    auto* sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(sendKey, &QShortcut::activated, m_send, &PlainButton::click);
    connect(m_email, &QLineEdit::returnPressed, m_send, &PlainButton::click);

    connect(m_message, &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
    // The address is saved on each change exactly as typed; blanks are only cut in email(), when
    // it is sent.
    connect(m_email, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_services.settings->setFeedbackEmail(text); });
    // The facts are read from files: again only when the tools found change.
    connect(m_services.tools, &EnvironmentCheck::environmentChanged, this, [this] {
        m_details = readDetails();
        refresh();
    });
    // The first refresh builds the caption from m_details, so the facts have to be read before it.
    m_details = readDetails();
    refresh();
}

PlainButton* FeedbackView::kindButton(Feedback::Kind kind) const
{
    // An index that isn't in the list makes value() return null instead of failing.
    return m_kinds.value(Feedback::allKinds().indexOf(kind));
}

void FeedbackView::setKind(Feedback::Kind kind)
{
    m_kind = kind;
    refresh();
}

QString FeedbackView::prompt() const
{
    return m_message->placeholderText();
}

QString FeedbackView::message() const
{
    // Text made only of blanks counts as empty, which keeps both ways of sending disabled.
    return m_message->toPlainText().trimmed();
}

QString FeedbackView::trimmedEmail(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Only blanks and tabs at the ends are cut. For "  me " the start moves to 2 and the end from
    // 5 to 4, so mid(2, 2) gives "me". With nothing but blanks the two meet and the result is
    // empty.
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString FeedbackView::email() const
{
    return trimmedEmail(m_email->text());
}

Feedback::Details FeedbackView::readDetails() const
{
    return Feedback::details(m_services.tools->environment(), m_services.version, m_services.facts);
}

void FeedbackView::send()
{
    // Guards against a second request while one is under way or after it succeeded. A failed state
    // passes, so the user can try again.
    if (message().isEmpty() || m_state == State::sending || m_state == State::sent)
        return;
    if (!Feedback::endpoint(m_services.config).isValid())
        return;
    // Set before the request starts, so the button is already disabled and reads "Sending…" while
    // it runs.
    setState(State::sending);
    Feedback::send(
        m_services.config, m_kind, message(), email(), m_details, this, [this](const std::optional<QString>& error) {
            // An error keeps the form open with its text and, if a mailbox is configured, brings
            // up the e-mail link through refresh.
            if (error) {
                setState(State::failed, *error);
                return;
            }
            setState(State::sent);
            // The thanks stay readable for closeDelayMs before the form closes. With this view as
            // the timer's context, nothing fires if the user has closed it and it is gone by then.
            QTimer::singleShot(m_services.closeDelayMs, this, [this] { m_close(); });
        });
}

void FeedbackView::emailInstead()
{
    const QString mailbox = Feedback::mailbox(m_services.config);
    if (mailbox.isEmpty() || message().isEmpty())
        return;
    const QUrl link = Feedback::emailURL(mailbox, message(), m_details);
    // The form closes as soon as the link is handed over; whether the mail is then sent isn't
    // known here.
    if (m_services.openMail(link)) {
        m_close();
        return;
    }
    // The text stays for another try, or for copying.
    setState(State::failed, QStringLiteral("No mail program answered. Your message is still here."));
}

// The message is used only for the failed state. The closing refresh matters, because it hides the
// status line when its text is empty and updates the buttons for the new state.
void FeedbackView::setState(State state, const QString& message)
{
    m_state = state;
    switch (state) {
    case State::editing:
    case State::sending:
        m_status->setText(QString());
        break;
    case State::sent:
        m_status->setText(QStringLiteral("✓ Sent. Thank you!"));
        m_status->setColor(SystemColor::green());
        break;
    case State::failed:
        m_status->setText(message);
        m_status->setColor(SystemColor::orange());
        break;
    }
    refresh();
}

void FeedbackView::refresh()
{
    for (const Feedback::Kind k : Feedback::allKinds()) {
        PlainButton* segment = kindButton(k);
        const bool chosen = k == m_kind;
        // The chosen segment has the same fill with and without the pointer, so it doesn't react
        // to hovering; the others go from transparent to a faint 0.08.
        segment->setHoverFill(
            chosen ? SystemColor::white(0.18) : Qt::transparent, SystemColor::white(chosen ? 0.18 : 0.08));
    }
    m_message->setPlaceholderText(Feedback::prompt(m_kind));

    const Feedback::Details& d = m_details;
    m_caption->setText(QStringLiteral("Sent with it: Quorbel ") + Feedback::setupLine(d)
        + QStringLiteral(" \u00B7 Tools: ") + d.value(QStringLiteral("tools")));

    const bool service = Feedback::endpoint(m_services.config).isValid();
    const bool mail = !Feedback::mailbox(m_services.config).isEmpty();
    const bool hasText = !message().isEmpty();
    // Three cases follow from these flags: with a service, Send shows, and the e-mail link joins
    // it only after a failure; with only a mailbox, the link shows from the start; with neither,
    // both stay hidden.
    m_send->setVisible(service);
    m_send->setText(m_state == State::sending ? QStringLiteral("Sending…") : QStringLiteral("Send"));
    m_send->setEnabled(hasText && m_state != State::sending && m_state != State::sent);
    // Without a service, the e-mail is the way; with one, the way out of a failure.
    m_emailInstead->setVisible(mail && (!service || m_state == State::failed));
    m_emailInstead->setEnabled(hasText && m_state != State::sent);
    m_status->setVisible(!m_status->text().isEmpty());
}

FeedbackWindow::FeedbackWindow(FeedbackView::Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

FeedbackWindow::~FeedbackWindow()
{
    if (m_view) {
        // The filter comes off first, so that events during the deletion don't reach this
        // half-destroyed object. The view was given no parent here, so it has to be deleted by
        // hand.
        m_view->removeEventFilter(this);
        delete m_view.data();
    }
}

void FeedbackWindow::show(Feedback::Kind kind)
{
    m_kind = kind;
    if (m_view) {
        // The typed text stays; the picker shows the new kind.
        m_view->setKind(kind);
        m_view->raise();
        m_view->activateWindow();
        return;
    }
    // The details are current while the user writes.
    m_services.tools->refresh();
    // The view is a window of its own and may outlive this one for a moment.
    auto* view = new FeedbackView(m_services, kind, Dispatch::handBack(this, [this] {
        if (m_view)
            m_view->close();
    }));
    view->setWindowFlag(Qt::Window);
    view->setWindowTitle(QStringLiteral("Send Feedback"));
    view->setFixedWidth(440);
    view->setMinimumHeight(380);
    // The size has to be settled before the centre is worked out from the view's rectangle.
    view->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        view->move(screen->availableGeometry().center() - view->rect().center());
    view->installEventFilter(this);
    m_view = view;
    view->show();
    view->raise();
    view->activateWindow();
}

bool FeedbackWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Close) {
        // The form and its text go with the window; only the kind and the reply address stay.
        FeedbackView* view = m_view;
        // Cleared at once, so a show() that comes before the deferred deletion builds a fresh form
        // and doesn't raise the closing one.
        m_view = nullptr;
        view->removeEventFilter(this);
        // Deleted later because the view is still handling this very event, possibly from inside
        // one of its own buttons' actions.
        view->deleteLater();
    }
    return QObject::eventFilter(watched, event);
}

/*
 * Sends a review to GitHub in two ways: PostVerdictButton posts Claude's verdict as it stands
 * after a second click, and ReviewComposer lets the user choose the event and edit the message
 * first. Both call GitHubActions::postReview, whose callback brings an optional error that is
 * empty on success. Both keep a ReviewPostState that goes from idle to posting and on to posted or
 * failed, and a failed post can be tried again. The screen is derived from that state, by rebuild
 * in the one and refresh in the other, so a change of state has to be followed by that call.
 */
#include "review_views/ReviewComposer.h"

#include "github/GitHubActions.h"
#include "platform/Dispatch.h"
#include "review_views/ReviewMark.h"
#include "reviews/ReviewText.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QPlainTextEdit>

namespace {

// The text is limited to the given number of lines, so the tooltip carries the whole message for
// errors that do not fit.
Text* failure(const QString& message, int lines, QWidget* parent)
{
    auto* text = new Text(message, parent);
    text->setObjectName(QStringLiteral("failure"));
    text->setFont(Fonts::system(10.5));
    text->setColor(Palette::orange());
    text->setLineLimit(lines);
    text->setToolTip(message);
    return text;
}

} // namespace

QWidget* ReviewPostState::postedLabel(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("posted"));
    auto* row = Stack::h(box, 4);
    row->addWidget(new SymbolView(QStringLiteral("checkmark"), 10, Palette::green(), Symbol::Weight::semibold, box), 0,
        Qt::AlignVCenter);
    row->addWidget(Text::label(QStringLiteral("Posted"), 10.5, Fonts::Weight::regular, Palette::green(), box), 0,
        Qt::AlignVCenter);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// The action is only stored here. What the button means, and whether it is on screen at all, is
// decided by the widget that builds it.
VerdictButton::VerdictButton(const QString& title, const QColor& color, const QString& systemImage,
    std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("verdictButton"));
    // The fill itself is drawn at 0.75 unless the pointer is over it.
    setHoverFill(Palette::withOpacity(color, 0.22 * 0.75), Palette::withOpacity(color, 0.22));
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 10, 4, 10, 4);
    row->addWidget(new SymbolView(systemImage, 11, color, Symbol::Weight::semibold, this), 0, Qt::AlignVCenter);
    auto* label = Text::label(title, 11, Fonts::Weight::semibold, color, this);
    label->setObjectName(QStringLiteral("title"));
    row->addWidget(label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAction(std::move(action));
}

// Approve stays approve and everything else becomes a request for changes, a comment verdict
// included. That is why choose() sends comment verdicts to the composer before they can reach
// post().
ReviewVerdict PostVerdictButton::postedAs(const Verdict& verdict)
{
    using Kind = ReviewVerdict::Kind;
    return ReviewVerdict(verdict.verdict.kind() == Kind::approve ? Kind::approve : Kind::requestChanges);
}

QString PostVerdictButton::postEvent(const Verdict& verdict)
{
    return postedAs(verdict).look().event;
}

// Puts the brief under the heading of the event that is really posted. The preview and the request
// both take their text from here, so the user sees what will be sent.
QString PostVerdictButton::body(const Verdict& verdict)
{
    return ReviewText::titled(verdict.brief, postEvent(verdict));
}

// The ellipsis marks that the first click does not post yet but leads to a further choice.
QString PostVerdictButton::firstTitle(const ReviewVerdict& verdict)
{
    return verdict.look().label + QChar(0x2026);
}

PostVerdictButton::PostVerdictButton(
    GitHubActions& ci, const PullRequest& pr, const Verdict& verdict, std::function<void()> compose, QWidget* parent)
    : QWidget(parent)
    , m_ci(ci)
    , m_pr(pr)
    , m_verdict(verdict)
    , m_compose(std::move(compose))
{
    setObjectName(QStringLiteral("postVerdict"));
    // Installs the layout that rebuild() fetches through layout(), so it has to come before that
    // call.
    Stack::h(this, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuild();
}

// Looks in m_body and not in this widget: a replaced body remains a child until its delayed
// deletion, and its old buttons would be found too. The close button is a plain PlainButton and is
// not in the list.
QList<VerdictButton*> PostVerdictButton::buttons() const
{
    return m_body->findChildren<VerdictButton*>();
}

// First click. For approve and request changes it opens the second step, with the buttons to post
// alone or with comments; nothing is sent before one of those is used.
void PostVerdictButton::choose()
{
    // A comment has nothing to approve or refuse: it goes to the composer.
    using Kind = ReviewVerdict::Kind;
    if (m_verdict.verdict.kind() != Kind::approve && m_verdict.verdict.kind() != Kind::requestChanges) {
        m_compose();
        return;
    }
    setChoosing(true);
}

void PostVerdictButton::cancel()
{
    setChoosing(false);
}

void PostVerdictButton::setChoosing(bool on)
{
    // Without a change there is no rebuild and no signal, so preview is emitted once for each
    // opening or closing of the choice.
    if (on == m_choosing)
        return;
    m_choosing = on;
    rebuild();
    // The text asks the listener to show what would be posted, and the empty optional asks it to
    // take that away again.
    Q_EMIT preview(on ? std::optional(body(m_verdict)) : std::nullopt);
}

// Serves both the second click and Retry after a failure. The posting state is set and drawn
// before the request goes out, which takes the buttons away and so prevents a second post while
// the first is on its way.
void PostVerdictButton::post()
{
    const QString event = postEvent(m_verdict);
    const QString text = body(m_verdict);
    // Set directly instead of through setChoosing(), which would rebuild a second time; the one
    // rebuild below covers both changes.
    m_choosing = false;
    m_state = {ReviewPostState::Kind::posting, {}};
    rebuild();
    Q_EMIT preview(std::nullopt);
    using Error = std::optional<QString>;
    m_ci.postReview(m_pr, event, text, Dispatch::handBack<Error>(this, [this](const Error& error) {
        // The error text is kept in the state, as rebuild() shows it beside Retry. The posted
        // signal comes after the rebuild, so listeners find the button already in its final state.
        m_state = error ? ReviewPostState {ReviewPostState::Kind::failed, *error}
                        : ReviewPostState {ReviewPostState::Kind::posted, {}};
        rebuild();
        if (!error)
            Q_EMIT posted();
    }));
}

// Replaces the whole body by one that fits m_state, and in the idle state also m_choosing. Both
// must be up to date before the call.
void PostVerdictButton::rebuild()
{
    // Later: the click that changed the state comes from one of its buttons.
    if (m_body) {
        // Hidden and taken out of the layout at once, since the deletion waits for the event loop
        // and the old body would otherwise share the space with the new one until then.
        m_body->hide();
        layout()->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto* row = Stack::h(m_body, 6);
    // The colour follows Claude's own verdict in every state, the Retry button included.
    const QColor tint = ReviewMark::color(m_verdict.verdict.look().tint);
    switch (m_state.kind) {
    case ReviewPostState::Kind::posting:
        row->addWidget(new ProgressSpinner(10, m_body), 0, Qt::AlignVCenter);
        break;
    case ReviewPostState::Kind::posted:
        row->addWidget(ReviewPostState::postedLabel(m_body), 0, Qt::AlignVCenter);
        break;
    case ReviewPostState::Kind::failed: {
        Text* text = failure(m_state.message, 1, m_body);
        // One line of at most 220 keeps a long error from stretching the row; the tooltip still
        // has all of it.
        text->setMaximumTextWidth(220);
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addWidget(
            new VerdictButton(
                QStringLiteral("Retry"), tint, QStringLiteral("arrow.clockwise"), [this] { post(); }, m_body),
            0, Qt::AlignVCenter);
        break;
    }
    case ReviewPostState::Kind::idle:
        if (!m_choosing) {
            auto* first = new VerdictButton(
                firstTitle(m_verdict.verdict), tint, QStringLiteral("paperplane"), [this] { choose(); }, m_body);
            first->setToolTip(
                QStringLiteral("Post Claude's verdict on GitHub as your review, alone or with its comments"));
            row->addWidget(first, 0, Qt::AlignVCenter);
            break;
        }
        {
            const QString label = postedAs(m_verdict).look().label;
            auto* send = new VerdictButton(
                label, tint, QStringLiteral("paperplane"), [this] { post(); }, m_body);
            // The heading and Claude's brief go with it; the pane shows them while this is offered.
            send->setToolTip(label + QStringLiteral(" on GitHub, with Claude's summary as the message"));
            row->addWidget(send, 0, Qt::AlignVCenter);
            auto* comments = new VerdictButton(
                QStringLiteral("With comments…"), tint, QStringLiteral("text.bubble"), [this] { m_compose(); }, m_body);
            comments->setToolTip(
                QStringLiteral("Edit Claude's comments first; nothing is posted until you click Post"));
            row->addWidget(comments, 0, Qt::AlignVCenter);
            auto* close = new PlainButton(m_body);
            close->setObjectName(QStringLiteral("cancel"));
            Stack::h(close, 0)->addWidget(
                new SymbolView(QStringLiteral("xmark"), 9, SystemColor::secondary(), Symbol::Weight::bold, close));
            close->setToolTip(QStringLiteral("Cancel"));
            close->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            close->setAction([this] { cancel(); });
            row->addWidget(close, 0, Qt::AlignVCenter);
        }
        break;
    }
    // A child made under an already visible parent starts out hidden, so it is shown explicitly.
    // The new body usually has another width, and as the size policy is fixed, the surrounding
    // layout has to be told to ask for the size again.
    m_body->show();
    updateGeometry();
}

// An approval may go out without words. For the other events the message is put under the event's
// heading and compared with the bare heading: if they are equal, the user has written nothing
// beyond it.
bool ReviewComposer::needsMessage(const QString& event, const QString& message)
{
    if (ReviewVerdict::ofEvent(event).kind() == ReviewVerdict::Kind::approve)
        return false;
    return ReviewText::titled(message, event) == ReviewText::heading(event);
}

// When nothing is missing the status is a single space and not an empty string, so the idle state
// still has a label with text in it.
QString ReviewComposer::editingStatus(bool needsMessage)
{
    return needsMessage ? QStringLiteral("Request changes and Comment need a message.") : QStringLiteral(" ");
}

// Builds the event buttons, the editor and the bottom row, then fills in Claude's review if there
// is one. The widgets that refresh() touches must all exist before it is called on the last line.
ReviewComposer::ReviewComposer(GitHubActions& ci, const PullRequest& pr, const std::optional<Verdict>& claude,
    std::function<void()> onClose, Services services, QWidget* parent)
    : QWidget(parent)
    , m_ci(ci)
    , m_pr(pr)
    , m_onClose(std::move(onClose))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("composer"));
    auto* column = Stack::v(this, 7);

    auto* events = Stack::h(nullptr, 4);
    for (const ReviewVerdict::Look& look : ReviewVerdict::looks()) {
        const QColor color = ReviewMark::color(look.tint);
        auto* button = new PlainButton(this);
        button->setObjectName(QStringLiteral("event"));
        // Kept on the button because refresh() needs the event's own colour again whenever the
        // selection changes.
        button->setProperty("color", color);
        auto* label = Stack::h(button, 0);
        Stack::pad(label, 9, 3, 9, 3);
        label->addWidget(Text::label(look.label, 10.5, Fonts::Weight::semibold, color, button));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Copied out of the look, so that the lambda does not depend on the loop's reference.
        const QString event = look.event;
        button->setAction([this, event] { setReviewEvent(event); });
        events->addWidget(button, 0, Qt::AlignVCenter);
        m_events.append({event, button});
    }
    events->addStretch(1);
    if (claude) {
        auto* note = Text::label(QStringLiteral("Prefilled from Claude's review"), 9.5, Fonts::Weight::regular,
            SystemColor::tertiary(), this);
        note->setObjectName(QStringLiteral("prefilled"));
        events->addWidget(note, 0, Qt::AlignVCenter);
    }
    column->addLayout(events);

    auto* field = new Fill(Fill::Shape::rounded, SystemColor::white(0.07), this);
    field->setCornerRadius(8);
    auto* fieldLayout = Stack::v(field, 0);
    Stack::pad(fieldLayout, 6, 6, 6, 6);
    m_editor = new QPlainTextEdit(field);
    m_editor->setObjectName(QStringLiteral("message"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(Fonts::system(11));
    // Together with the transparent base colour below, this lets the rounded field behind the
    // editor show through.
    m_editor->viewport()->setAutoFillBackground(false);
    QPalette p = m_editor->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, SystemColor::primary());
    m_editor->setPalette(p);
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_editor->setTabChangesFocus(true);
    fieldLayout->addWidget(m_editor);
    column->addWidget(field, 1);

    auto* bottom = Stack::h(nullptr, 10);
    // The status, then a flexible space of no minimum length.
    m_status = new QWidget(this);
    // This stretch stays the last item of the status layout for good. refresh() relies on it: a
    // count above 1 means that a status widget sits at index 0.
    Stack::h(m_status, 0)->addStretch(1);
    bottom->addWidget(m_status, 1, Qt::AlignVCenter);
    auto* cancel = new PlainButton(this);
    cancel->setObjectName(QStringLiteral("cancel"));
    Stack::h(cancel, 0)->addWidget(
        Text::label(QStringLiteral("Cancel"), 10.5, Fonts::Weight::regular, SystemColor::secondary(), cancel));
    cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cancel->setAction([this] { m_onClose(); });
    bottom->addWidget(cancel, 0, Qt::AlignVCenter);
    m_post = new PlainButton(this);
    m_post->setObjectName(QStringLiteral("post"));
    auto* postLabel = Stack::h(m_post, 0);
    Stack::pad(postLabel, 10, 4, 10, 4);
    postLabel->addWidget(
        Text::label(QStringLiteral("Post review"), 11, Fonts::Weight::semibold, SystemColor::primary(), m_post));
    m_post->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_post->setAction([this] { post(); });
    bottom->addWidget(m_post, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    // The prefill: Claude's event, and its brief and issues under that event's heading.
    if (claude) {
        m_event = ReviewText::event(claude->verdict);
        m_editor->setPlainText(ReviewText::titled(ReviewText::message(*claude), m_event));
        // The user adds to Claude's words: the cursor waits after them.
        m_editor->moveCursor(QTextCursor::End);
    }
    // Connected only after the prefill, so filling the editor does not run refresh() on a
    // half-built composer. From here on each edit updates the status and the post button.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &ReviewComposer::refresh);
    refresh();
}

ReviewComposer::~ReviewComposer()
{
    // The delayed close holds this pointer, so it must not run once the composer is gone.
    if (m_close)
        m_close->cancel();
    // Covers destruction while still shown: hideEvent() of this class is no longer reached from
    // the base destructor, and the editing flag would stay on.
    if (m_editing && m_services.setEditing)
        m_services.setEditing(false);
}

QString ReviewComposer::message() const
{
    return m_editor->toPlainText();
}

// No explicit refresh is needed, as the editor's textChanged signal brings it about.
void ReviewComposer::setMessage(const QString& message)
{
    m_editor->setPlainText(message);
}

void ReviewComposer::setReviewEvent(const QString& event)
{
    if (event == m_event)
        return;
    // Set before the text, because replacing the text triggers refresh(), which reads m_event.
    m_event = event;
    // Only the heading line changes; a message without one stays as written.
    if (ReviewText::hasVerdictTitle(message()))
        m_editor->setPlainText(ReviewText::titled(message(), m_event));
    // Needed for a message without a heading: its text is not replaced, so no textChanged signal
    // would update the buttons.
    refresh();
}

// Idle and failed allow a post, so a failed one is repeated with the same button. Posting and
// posted do not, which keeps one review from going out twice.
bool ReviewComposer::canPost() const
{
    return !needsMessage(m_event, message()) && m_state.kind != ReviewPostState::Kind::posting
        && m_state.kind != ReviewPostState::Kind::posted;
}

void ReviewComposer::post()
{
    // Repeats the test the button's enabled state is based on, so that a call from elsewhere obeys
    // the same rule.
    if (!canPost())
        return;
    m_state = {ReviewPostState::Kind::posting, {}};
    refresh();
    // What the editor shows is what goes out, heading included.
    const QString body = message().trimmed();
    using Error = std::optional<QString>;
    // On failure the message stays in the editor and can be sent again. On success the composer
    // shows the result and closes by itself after a delay.
    m_ci.postReview(m_pr, m_event, body, Dispatch::handBack<Error>(this, [this](const Error& error) {
        if (error) {
            m_state = {ReviewPostState::Kind::failed, *error};
            refresh();
            return;
        }
        m_state = {ReviewPostState::Kind::posted, {}};
        refresh();
        Q_EMIT posted();
        // The handle is kept so that the destructor can cancel the close. Unlike setEditing, after
        // is called without a test, so the services passed in have to provide it.
        m_close = m_services.after(kCloseAfterPostMs, [this] { m_onClose(); });
    }));
}

// Brings the event buttons, the post button and the status in line with m_event, the message and
// m_state. It runs on every edit, so it reuses the buttons and replaces only the status widget.
void ReviewComposer::refresh()
{
    for (const auto& [event, button] : m_events) {
        const bool selected = event == m_event;
        const QColor color = button->property("color").value<QColor>();
        button->setColor(selected ? Palette::withOpacity(color, 0.22) : SystemColor::white(0.06));
        button->setProperty("selected", selected);
        if (auto* title = button->findChild<Text*>())
            title->setColor(selected ? color : SystemColor::secondary());
    }

    const bool enabled = canPost();
    m_post->setEnabled(enabled);
    m_post->setColor(SystemColor::white(enabled ? 0.18 : 0.06));

    auto* status = static_cast<QBoxLayout*>(m_status->layout());
    // takeAt hands over the layout item, which does not own its widget, so both are deleted.
    // Deleting at once works here, as no click or signal of the status widget leads to this
    // method.
    if (QLayoutItem* shown = status->count() > 1 ? status->takeAt(0) : nullptr) {
        delete shown->widget();
        delete shown;
    }
    QWidget* now = nullptr;
    switch (m_state.kind) {
    case ReviewPostState::Kind::idle:
        now = Text::label(editingStatus(needsMessage(m_event, message())), 10.5, Fonts::Weight::regular,
            SystemColor::tertiary(), m_status);
        now->setObjectName(QStringLiteral("status"));
        break;
    case ReviewPostState::Kind::posting:
        now = new ProgressSpinner(10, m_status);
        break;
    case ReviewPostState::Kind::posted:
        now = ReviewPostState::postedLabel(m_status);
        break;
    case ReviewPostState::Kind::failed:
        now = failure(m_state.message, 2, m_status);
        break;
    }
    // Goes in front of the fixed stretch. Only a failure gets a stretch factor, and with it a
    // share of the free width for its text; the others keep their natural size.
    status->insertWidget(0, now, m_state.kind == ReviewPostState::Kind::failed ? 1 : 0, Qt::AlignVCenter);
}

void ReviewComposer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_editing records that the service was told, so repeated show events report it once and each
    // true is matched by one false, from hideEvent() or the destructor.
    if (!m_editing && m_services.setEditing) {
        m_editing = true;
        m_services.setEditing(true);
    }
    // On the next turn, once the notch's panel has the keyboard.
    QMetaObject::invokeMethod(
        m_editor, [editor = m_editor] { editor->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

void ReviewComposer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Does nothing unless showEvent() reported editing before, and clears the flag so that the
    // destructor does not report the end a second time.
    if (m_editing && m_services.setEditing) {
        m_editing = false;
        m_services.setEditing(false);
    }
}

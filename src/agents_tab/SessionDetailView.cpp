/*
 * Builds the page of one agent session: a header, a middle area showing either the turn or the raw
 * terminal, a reply row, and a strip that confirms ending. The frame is made once in the
 * constructor. The activity's signals all lead to refresh, which compares what is shown with what
 * the model holds, so that unchanged parts survive the polling. Showing the page starts that
 * polling and hiding it stops it. Replies go out through the activity, while going back, opening
 * and ending go through the owner's callbacks, which are tested before they are called here.
 */
#include "agents_tab/SessionDetailView.h"

#include "agents/SessionControl.h"
#include "agents_tab/SessionPagePieces.h"
#include "platform/Dispatch.h"
#include "platform/Words.h"
#include "sessions/AgentSession.h"
#include "terminals/OrcaTerminal.h"
#include "ui/ClaudeSpinner.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {

Text* makeText(const QString& text, double size, Fonts::Weight weight, QColor color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(size, weight));
    t->setColor(color);
    return t;
}

QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

} // namespace

QString SessionDetailView::explanation(EndKind kind)
{
    switch (kind) {
    case EndKind::codex:
        return QStringLiteral("Hides this thread here until it has new activity. It stays in Codex.");
    case EndKind::claudeInOrca:
        return QStringLiteral("Stops Claude and closes its terminal in Orca. The conversation can be resumed later "
                              "with claude --resume.");
    case EndKind::claude:
        return QStringLiteral(
            "Stops Claude. Its terminal stays open, and the conversation can be resumed with claude --resume.");
    }
    return {};
}

// The title found in the transcript wins over the session's own, and the name is the last resort.
// The header is first built with no timeline, so the title can change once the transcript is read.
QString SessionDetailView::title(const AgentSession& session, const std::optional<SessionTimeline>& timeline)
{
    if (timeline && timeline->title)
        return *timeline->title;
    return session.title.value_or(session.name);
}

QString SessionDetailView::subtitle(const AgentSession& session)
{
    QString s = QFileInfo(session.cwd).fileName();
    if (session.profile)
        s += QStringLiteral(" \u00b7 ") + *session.profile;
    return s;
}

QString SessionDetailView::placeholder(const AgentSession& session)
{
    // The field elides its placeholder by laying it out whole.
    if (session.status == AgentSession::Status::waiting)
        return QStringLiteral("Answer ")
            + Words::shortened(session.title.value_or(session.name), Text::lineCharacters, 1)
            + QStringLiteral("\u2026");
    return QStringLiteral("Reply\u2026");
}

// An empty result means that no status line is made at all. A waiting session shows its summary
// when it has one, and the fixed wording otherwise.
std::optional<QString> SessionDetailView::statusText(const AgentSession& session)
{
    switch (session.status) {
    case AgentSession::Status::working:
        return QStringLiteral("Working\u2026");
    case AgentSession::Status::waiting:
        return session.summary.value_or(QStringLiteral("Waiting for you"));
    case AgentSession::Status::yourTurn:
        return QStringLiteral("Finished, waiting for your reply");
    case AgentSession::Status::idle:
        return std::nullopt;
    }
    return std::nullopt;
}

SessionDetailView::SessionDetailView(const AgentSession& session, bool confirmEnd, Callbacks callbacks, QWidget* parent,
    std::optional<SessionActivity::Services> services)
    : QWidget(parent)
    , m_session(session)
    , m_callbacks(std::move(callbacks))
    , m_activity(services ? new SessionActivity(session, *services, this) : new SessionActivity(session, this))
    , m_confirmingEnd(confirmEnd)
{
    // A click on the page's background moves the keyboard focus to the page, which ends editing in
    // the reply field and lets keyPressEvent see Escape.
    setFocusPolicy(Qt::ClickFocus);
    const bool codex = session.tool == AgentSession::Tool::codex;
    auto* column = Stack::v(this, 8);
    column->addLayout(makeHeader(codex));

    auto* content = new QWidget(this);
    m_contentLayout = Stack::v(content, 0);
    column->addWidget(content, 1);

    column->addWidget(makeReplyRow());
    column->addWidget(makeEndStrip(codex));

    connect(m_activity, &SessionActivity::contentChanged, this, &SessionDetailView::refresh);
    connect(m_activity, &SessionActivity::showsTerminalChanged, this, &SessionDetailView::refresh);
    connect(m_activity, &SessionActivity::sendStateChanged, this, &SessionDetailView::refresh);
    // Started even when the strip is hidden, so the pane lookup has a head start on the press of
    // End. The refresh after it must come last: it writes to widgets that the header, the reply
    // row and the strip have just created.
    updateExplanation();
    refresh();
}

// Back, the session's tool, title and folder, and what can be done with it.
QHBoxLayout* SessionDetailView::makeHeader(bool codex)
{
    const AgentSession& session = m_session;
    auto* header = Stack::h(nullptr, 8);
    auto* back = new PlainButton(this);
    back->setObjectName(QStringLiteral("back"));
    back->setShape(Fill::Shape::circle);
    back->setColor(SystemColor::white(0.10));
    back->setFixedSize(22, 22);
    Stack::h(back, 0)->addWidget(
        new SymbolView(QStringLiteral("chevron.left"), 11, Qt::white, Symbol::Weight::bold, back), 0, Qt::AlignCenter);
    back->setAction([this] {
        if (m_callbacks.onBack)
            m_callbacks.onBack();
    });
    header->addWidget(back, 0, Qt::AlignVCenter);
    header->addWidget(new ToolBadge(session.tool, 18, this), 0, Qt::AlignVCenter);
    auto* titles = Stack::v(nullptr, 0);
    m_title = makeText(title(session, std::nullopt), 12, Fonts::Weight::semibold, Qt::white, this);
    m_title->setObjectName(QStringLiteral("title"));
    titles->addWidget(m_title);
    auto* sub = makeText(subtitle(session), 10, Fonts::Weight::regular, SystemColor::tertiary(), this);
    sub->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(sub);
    header->addLayout(titles, 1);
    header->addSpacing(6);
    // The click only changes the model. Its signal brings refresh, which sets the toggle from the
    // same flag that picks the terminal or the conversation, so the two cannot disagree.
    m_toggle = new IconToggle(
        QStringLiteral("apple.terminal"), false, [this](bool on) { m_activity->setShowsTerminal(on); }, this);
    // Hidden until a load finds a pane to reply through; refresh then shows it.
    m_toggle->setVisible(false);
    header->addWidget(m_toggle, 0, Qt::AlignVCenter);
    // Opens the confirmation strip and ends nothing by itself; the ending starts in confirmEnd.
    m_endButton = new EndButton(
        codex ? QStringLiteral("Hide") : QStringLiteral("End"), [this] { showEndConfirmation(); }, this);
    header->addWidget(m_endButton, 0, Qt::AlignVCenter);
    m_goTo = new GoToButton(
        codex ? QStringLiteral("Open in Codex") : QStringLiteral("Go to terminal"),
        [this] {
            if (m_callbacks.onOpen)
                m_callbacks.onOpen();
        },
        this);
    header->addWidget(m_goTo, 0, Qt::AlignVCenter);
    return header;
}

// The reply field and its send control.
QWidget* SessionDetailView::makeReplyRow()
{
    m_replyRow = new QWidget(this);
    auto* replyLayout = Stack::h(m_replyRow, 8);
    auto* fieldBox = new Fill(Fill::Shape::capsule, SystemColor::white(0.10), m_replyRow);
    auto* fieldLayout = Stack::h(fieldBox, 0);
    Stack::pad(fieldLayout, 10, 6, 10, 6);
    m_replyField = new QLineEdit(fieldBox);
    m_replyField->setObjectName(QStringLiteral("reply"));
    m_replyField->setFrame(false);
    m_replyField->setFont(Fonts::system(12));
    m_replyField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    m_replyField->setPlaceholderText(placeholder(m_session));
    // Focus changes and Escape go to the field and not to the page, so the page watches them
    // through eventFilter.
    m_replyField->installEventFilter(this);
    connect(m_replyField, &QLineEdit::returnPressed, this, &SessionDetailView::sendReply);
    // The send button's enabled state and colour are fixed when it is made, so a change of text
    // makes it anew.
    connect(m_replyField, &QLineEdit::textChanged, this, [this] { rebuildSendControl(); });
    fieldLayout->addWidget(m_replyField);
    replyLayout->addWidget(fieldBox, 1);
    m_sendControl = new QWidget(m_replyRow);
    // As wide as the send button, so the field keeps its width while the button, the spinner and
    // the result symbols take turns here.
    m_sendControl->setFixedWidth(22);
    // The empty layout has to exist from the start: rebuildSendControl fetches it with layout()
    // and uses it without a null test.
    Stack::h(m_sendControl, 0);
    replyLayout->addWidget(m_sendControl, 0, Qt::AlignVCenter);
    return m_replyRow;
}

// The end confirmation.
QWidget* SessionDetailView::makeEndStrip(bool codex)
{
    // Made whether or not the confirmation is open, because rebuildEndStrip writes to its children
    // on each refresh. Opening and closing only changes its visibility.
    m_endStrip = new Fill(Fill::Shape::rounded, alpha(SystemColor::red(), 0.12), this);
    static_cast<Fill*>(m_endStrip)->setCornerRadius(10);
    auto* strip = Stack::h(m_endStrip, 10);
    Stack::pad(strip, 10, 10, 10, 10);
    strip->addWidget(new SymbolView(codex ? QStringLiteral("eye.slash") : QStringLiteral("stop.circle.fill"), 14,
                         SystemColor::red(), Symbol::Weight::regular, m_endStrip),
        0, Qt::AlignVCenter);
    m_endText = makeText(QString(), 11, Fonts::Weight::regular, SystemColor::secondary(), m_endStrip);
    m_endText->setObjectName(QStringLiteral("endText"));
    m_endText->setLineLimit(2);
    strip->addWidget(m_endText, 1, Qt::AlignVCenter);
    strip->addSpacing(4);
    auto* cancel = new PlainButton(m_endStrip);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* cancelText
        = makeText(QStringLiteral("Cancel"), 11, Fonts::Weight::semibold, SystemColor::secondary(), cancel);
    cancelText->setFixedToNaturalSize(true);
    Stack::h(cancel, 0)->addWidget(cancelText);
    cancel->setAction([this] { cancelEnd(); });
    strip->addWidget(cancel, 0, Qt::AlignVCenter);
    m_confirm = new PlainButton(m_endStrip);
    // The object name is also the visible label: it is read back below for the button's text, so
    // changing one changes the other.
    m_confirm->setObjectName(codex ? QStringLiteral("Hide Thread") : QStringLiteral("End Session"));
    m_confirm->setColor(SystemColor::red());
    m_confirm->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* confirmRow = Stack::h(m_confirm, 4);
    Stack::pad(confirmRow, 12, 6, 12, 6);
    m_confirmSpinner = new ProgressSpinner(10, m_confirm);
    m_confirmSpinner->setVisible(false);
    confirmRow->addWidget(m_confirmSpinner, 0, Qt::AlignVCenter);
    auto* confirmText = makeText(m_confirm->objectName(), 11, Fonts::Weight::semibold, Qt::white, m_confirm);
    confirmText->setFixedToNaturalSize(true);
    confirmRow->addWidget(confirmText, 0, Qt::AlignVCenter);
    m_confirm->setAction([this] { this->confirmEnd(); });
    strip->addWidget(m_confirm, 0, Qt::AlignVCenter);
    return m_endStrip;
}

SessionDetailView::~SessionDetailView()
{
    // When QWidget's destructor hides a page that is still visible, this class's hideEvent no
    // longer runs, so the polling is stopped here too. Stopping twice does no harm, as stop
    // returns when there is no timer.
    m_activity->stop();
}

void SessionDetailView::setSession(const AgentSession& session)
{
    if (session == m_session)
        return;
    // Status and summary are what the status line and the summary page draw from. Without a status
    // holder, clearing m_shownTimeline makes the comparison in rebuildConversation fail, so the
    // refresh below builds the page again. A new title needs neither, as refresh sets it directly.
    const bool statusChanged = session.status != m_session.status || session.summary != m_session.summary;
    m_session = session;
    m_replyField->setPlaceholderText(placeholder(session));
    if (statusChanged) {
        // The turn shown stays as it is (a request the user expanded, where
        // the reply is scrolled to): only its status line is made anew.
        if (m_statusHolder)
            rebuildStatusLine();
        else
            m_shownTimeline.reset(); // the summary shows the status
    }
    refresh();
}

void SessionDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // start also refreshes at once, so a page that comes back does not wait for the first tick.
    // The test keeps a repeated show event from asking for an extra load.
    if (!m_activity->isStarted())
        m_activity->start();
}

void SessionDetailView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimizing the window also sends a hide event, yet Qt still counts the widget as visible;
    // polling then goes on. On a real hide the owner is told that editing is over, whether or not
    // the field had the focus.
    if (!isVisible()) {
        m_activity->stop();
        if (m_callbacks.onEditing)
            m_callbacks.onEditing(false);
    }
}

void SessionDetailView::keyPressEvent(QKeyEvent* event)
{
    // Returning without the base call keeps the key here; QWidget would ignore it and pass it on
    // to the parent.
    if (event->key() == Qt::Key_Escape) {
        if (m_callbacks.onBack)
            m_callbacks.onBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SessionDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // Only Escape is swallowed. Focus events fall through to the field, which needs them for its
    // cursor, and other keys are typed as usual.
    if (watched == m_replyField) {
        if (event->type() == QEvent::FocusIn)
            setReplyFocused(true);
        else if (event->type() == QEvent::FocusOut)
            setReplyFocused(false);
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (m_callbacks.onBack)
                m_callbacks.onBack();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionDetailView::setReplyFocused(bool on)
{
    // Reports changes only, so the owner does not hear the same focus state twice in a row from
    // here.
    if (on == m_replyFocused)
        return;
    m_replyFocused = on;
    if (m_callbacks.onEditing)
        m_callbacks.onEditing(on);
}

void SessionDetailView::showEndConfirmation()
{
    m_confirmingEnd = true;
    // Asks again in case the kind is still unknown; a kind that was already found for a running
    // Claude session is kept.
    updateExplanation();
    refresh();
}

void SessionDetailView::cancelEnd()
{
    m_confirmingEnd = false;
    // Dropped so that the next confirmation opens with the explanation and not with the last
    // failure.
    m_endError.reset();
    refresh();
}

void SessionDetailView::confirmEnd()
{
    // The confirm button is disabled while ending, and this flag also stops a second call that
    // comes another way. It is cleared only by the completion, whose empty value means success; a
    // message stays in the strip and the button works again for another try.
    if (m_isEnding)
        return;
    m_isEnding = true;
    m_endError.reset();
    rebuildEndStrip();
    // The page may be replaced while the session ends: the answer is then for nobody.
    const EndCompletion completion
        = Dispatch::handBack<std::optional<QString>>(this, [this](const std::optional<QString>& error) {
              m_isEnding = false;
              if (error) {
                  m_endError = error;
                  rebuildEndStrip();
                  return;
              }
              // The strip is settled before onBack, since the owner may take the page away there;
              // nothing of the page is touched after it.
              rebuildEndStrip();
              if (m_callbacks.onBack)
                  m_callbacks.onBack();
          });
    if (m_callbacks.onEnd)
        m_callbacks.onEnd(completion);
}

void SessionDetailView::sendReply()
{
    const QString text = m_replyField->text();
    // Return reaches this method even when the send button is disabled, so blank text has to be
    // refused here as well.
    if (Words::trimmedBlanks(text).isEmpty())
        return;
    m_activity->send(text);
    // Cleared as soon as the reply is handed over, without waiting for the result. The change of
    // text also rebuilds the send control, which by now shows the sending state.
    m_replyField->clear();
}

// Settles which of the three explanations applies. Codex and a Claude session without a pid are
// known at once. A running one needs a lookup, and until that answers m_endKind stays empty and
// the strip uses the plain Claude wording.
void SessionDetailView::updateExplanation()
{
    if (m_session.tool == AgentSession::Tool::codex) {
        m_endKind = EndKind::codex;
        return;
    }
    if (!m_session.pid) {
        m_endKind = EndKind::claude;
        return;
    }
    if (m_endKind)
        return;
    // The pane lookup may run the orca tool: off the main thread, with the plain
    // wording until it answers.
    const qint32 pid = *m_session.pid;
    // The process reads tell whether the pane is the agent's own; the page's pane
    // check whether Orca knows it.
    Dispatch::then(Dispatch::run(Dispatch::userInitiated(),
                       [pid, hasPane = m_activity->services().hasPane] {
                           // The pane check runs only if the process check has passed. The job
                           // carries copies of the pid and the function and so needs nothing from
                           // the page while it runs.
                           return SessionControl::ownsOrcaPane(pid, SessionControl::realServices(nullptr))
                               && hasPane(pid);
                       }),
        this, [this](bool inOrca) {
            // Only the strip's text depends on the kind, so it is updated alone, without a full
            // refresh.
            m_endKind = inOrca ? EndKind::claudeInOrca : EndKind::claude;
            rebuildEndStrip();
        });
}

// Brings the whole page in line with the model and can be called at any time after construction.
// The reply row and the end strip exclude each other: while confirming, the row is hidden even if
// the session can be replied to.
void SessionDetailView::refresh()
{
    const bool canReply = m_activity->canReply();
    m_title->setText(title(m_session, m_activity->timeline()));
    m_toggle->setVisible(canReply);
    m_toggle->setOn(m_activity->showsTerminal());
    m_toggle->setToolTip(m_activity->showsTerminal() ? QStringLiteral("Show the conversation")
                                                     : QStringLiteral("Show the raw terminal"));
    rebuildConversation();
    m_endStrip->setVisible(m_confirmingEnd);
    m_replyRow->setVisible(!m_confirmingEnd && canReply);
    rebuildEndStrip();
    // Compared first, so that a poll which brings only new content leaves the send control alone.
    // Edits to the text rebuild it through their own connection.
    if (m_shownSend != m_activity->sendState())
        rebuildSendControl();
}

// Keeps either the terminal or the conversation in the content layout, not both. An existing
// terminal gets the new screen in place; a conversation is replaced as a whole, and only when the
// test below finds a difference.
void SessionDetailView::rebuildConversation()
{
    const bool terminal = m_activity->showsTerminal();
    if (terminal) {
        if (!m_terminal) {
            if (m_conversation) {
                m_conversation->hide();
                m_conversation->deleteLater();
                // The status holder is a child of the conversation and goes with it. Both pointers
                // are cleared together, or a later setSession would write into a widget that is
                // about to be deleted.
                m_conversation = nullptr;
                m_statusHolder = nullptr;
            }
            m_terminal = new TerminalScreen(m_activity->screen(), this);
            m_contentLayout->addWidget(m_terminal);
        } else {
            m_terminal->setScreen(m_activity->screen());
        }
        m_shownTerminal = true;
        return;
    }
    if (m_terminal) {
        m_terminal->hide();
        m_terminal->deleteLater();
        m_terminal = nullptr;
    }
    // If a poll changes only canReply, the loading flag and the timeline still match and the
    // conversation stays, with its scroll position and an expanded request. Coming back from the
    // terminal fails the test, as the conversation was removed then.
    const bool same = m_conversation && !m_shownTerminal && m_shownLoading == m_activity->isLoading() && m_shownTimeline
        && *m_shownTimeline == m_activity->timeline();
    if (same)
        return;
    m_shownTerminal = false;
    m_shownLoading = m_activity->isLoading();
    m_shownTimeline = m_activity->timeline();
    // Deletion waits for the event loop, so the old widget is hidden first and takes no room
    // beside the new one.
    if (m_conversation) {
        m_conversation->hide();
        m_conversation->deleteLater();
    }
    // Only makeTimeline sets a new holder. While loading or showing the summary it stays null,
    // which is how setSession knows there is no status line to remake.
    m_statusHolder = nullptr;
    const auto& timeline = m_activity->timeline();
    if (m_activity->isLoading())
        m_conversation = makeLoading();
    else if (!timeline)
        m_conversation = makeSummary();
    else
        m_conversation = makeTimeline(*timeline);
    m_contentLayout->addWidget(m_conversation);
    m_conversation->show();
}

QWidget* SessionDetailView::makeLoading()
{
    auto* loading = new QWidget(this);
    loading->setObjectName(QStringLiteral("loading"));
    Stack::v(loading, 0)->addWidget(new ProgressSpinner(16, loading), 0, Qt::AlignCenter);
    return loading;
}

// The session's summary while there is no conversation to show.
QWidget* SessionDetailView::makeSummary()
{
    auto* summary = new QWidget(this);
    summary->setObjectName(QStringLiteral("summary"));
    auto* l = Stack::v(summary, 6);
    // This stretch and the one after the text share the free height and so centre it.
    l->addStretch();
    auto* t = makeText(m_session.summary.value_or(QStringLiteral("No conversation to show yet.")), 11,
        Fonts::Weight::regular, SystemColor::secondary(), summary);
    t->setLineLimit(0);
    t->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    l->addWidget(t);
    l->addStretch();
    return summary;
}

// The turn: the request, the steps, the reply and what the session does now.
QWidget* SessionDetailView::makeTimeline(const SessionTimeline& timeline)
{
    // The jump to the end waits for a zero timer because the scroll range is not known before the
    // new content is laid out. The scroll area is the timer's context, so a timeline deleted
    // before then is not touched.
    auto* scroll = Stack::scrollArea(this);
    scroll->setObjectName(QStringLiteral("timeline"));
    auto* body = new QWidget;
    auto* items = Stack::v(body, 10);
    Stack::pad(items, 0, 2, 0, 2);
    if (timeline.request)
        items->addWidget(new RequestBubble(*timeline.request, body));
    // The second argument is how many steps were counted but are not in the list: with a stepCount
    // of 30 and 12 steps kept, it is 18.
    if (!timeline.steps.isEmpty())
        items->addWidget(new StepList(timeline.steps, timeline.stepCount - int(timeline.steps.size()), body));
    if (timeline.reply)
        items->addWidget(new ReplyText(*timeline.reply, m_callbacks.openLink, body));
    m_statusHolder = new QWidget(body);
    Stack::v(m_statusHolder, 0);
    items->addWidget(m_statusHolder);
    // Needs the holder and its layout, both made just above.
    rebuildStatusLine();
    items->addStretch(1);
    // The body was made without a parent; from here the scroll area owns it.
    scroll->setWidget(body);
    // Keep the end of the turn in view.
    QTimer::singleShot(
        0, scroll, [scroll] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
    return scroll;
}

// Must be called with a holder in place: setSession tests for one and makeTimeline has just made
// it. It swaps only the line inside, so the rest of the turn is not rebuilt.
void SessionDetailView::rebuildStatusLine()
{
    QLayout* layout = m_statusHolder->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget* line = makeStatusLine(m_statusHolder);
    // An idle session has no line, and a hidden holder also spares the column the gap around an
    // empty widget.
    m_statusHolder->setVisible(line != nullptr);
    if (line)
        layout->addWidget(line);
}

// What the session does now, under its turn; none while idle.
QWidget* SessionDetailView::makeStatusLine(QWidget* parent)
{
    const auto status = statusText(m_session);
    // Leaves before a widget is made, so nothing has to be cleaned up for an idle session.
    if (!status)
        return nullptr;
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("status"));
    auto* row = Stack::h(line, 6);
    QColor color = SystemColor::secondary();
    switch (m_session.status) {
    case AgentSession::Status::working:
        if (m_session.tool == AgentSession::Tool::claude)
            row->addWidget(new ClaudeSpinner(11, line), 0, Qt::AlignVCenter);
        else
            row->addWidget(new ProgressSpinner(11, line), 0, Qt::AlignVCenter);
        break;
    case AgentSession::Status::waiting:
        // Set before the symbol is made, and used again for the text at the end, so both turn
        // orange. The other states keep the secondary colour.
        color = SystemColor::orange();
        row->addWidget(new SymbolView(QStringLiteral("hand.raised.fill"), 11, color, Symbol::Weight::regular, line), 0,
            Qt::AlignVCenter);
        break;
    case AgentSession::Status::yourTurn:
        row->addWidget(
            new SymbolView(QStringLiteral("arrowshape.turn.up.left.fill"), 11, color, Symbol::Weight::regular, line), 0,
            Qt::AlignVCenter);
        break;
    // Not reached, as statusText gives nothing for idle and the method has already returned.
    case AgentSession::Status::idle:
        break;
    }
    row->addWidget(makeText(*status, 11, Fonts::Weight::medium, color, line), 1, Qt::AlignVCenter);
    return line;
}

void SessionDetailView::rebuildSendControl()
{
    const auto state = m_activity->sendState();
    // Noted here so that refresh can tell whether the control already shows the current state.
    m_shownSend = state;
    QLayout* layout = m_sendControl->layout();
    // The old control may be the very button whose click is being handled: sendReply sets the
    // state, whose signal leads through refresh back to here. It is therefore hidden and deleted
    // later, while the layout item, which takeAt hands over, is deleted at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget* shown = nullptr;
    switch (state) {
    case SessionActivity::SendState::idle: {
        auto* button = new PlainButton(m_sendControl);
        button->setObjectName(QStringLiteral("send"));
        // The same test as in sendReply, so the button looks ready exactly when a reply would be
        // accepted: a field holding only spaces leaves it dim and disabled.
        const bool enabled = !Words::trimmedBlanks(m_replyField->text()).isEmpty();
        button->setEnabled(enabled);
        button->setFixedSize(22, 22);
        Stack::h(button, 0)->addWidget(
            new SymbolView(QStringLiteral("arrow.up.circle.fill"), 20,
                enabled ? QColor(Qt::white) : SystemColor::white(0.3), Symbol::Weight::regular, button),
            0, Qt::AlignCenter);
        button->setAction([this] { sendReply(); });
        shown = button;
        m_sendKind = QStringLiteral("send");
        break;
    }
    case SessionActivity::SendState::sending:
        shown = new ProgressSpinner(12, m_sendControl);
        m_sendKind = QStringLiteral("spinner");
        break;
    case SessionActivity::SendState::sent:
        shown = new SymbolView(
            QStringLiteral("checkmark.circle.fill"), 18, SystemColor::green(), Symbol::Weight::regular, m_sendControl);
        m_sendKind = QStringLiteral("sent");
        break;
    case SessionActivity::SendState::failed:
        shown = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 18, SystemColor::orange(),
            Symbol::Weight::regular, m_sendControl);
        m_sendKind = QStringLiteral("failed");
        break;
    }
    layout->addWidget(shown);
    shown->show();
}

// Changes the texts and states of existing widgets and makes none, so it is cheap to call on each
// refresh. An error takes the place of the explanation until the user cancels or confirms again.
void SessionDetailView::rebuildEndStrip()
{
    if (m_endError) {
        m_endText->setText(*m_endError);
        m_endText->setColor(SystemColor::orange());
    } else {
        // While the kind is unknown, the text is the one for a plain Claude session, which says
        // that the terminal stays open.
        m_endText->setText(explanation(m_endKind.value_or(EndKind::claude)));
        m_endText->setColor(SystemColor::secondary());
    }
    m_confirmSpinner->setVisible(m_isEnding);
    // Follows the same flag as the spinner, so the button cannot be pressed while an ending is
    // under way and is usable again after a failure.
    m_confirm->setEnabled(!m_isEnding);
}

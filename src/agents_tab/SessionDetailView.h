#pragma once

#include "agents_tab/SessionActivity.h"
#include "sessions/AgentSession.h"

#include <QWidget>

#include <functional>
#include <optional>

class EndButton;
class GoToButton;
class IconToggle;
class PlainButton;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class RequestBubble;
class Text;
class TerminalScreen;

// The page of one session: who it is, its latest turn (or the raw Orca screen),
// a reply field while the session can take typing, and the confirmation that
// ends a Claude Code session or hides a Codex thread.
class SessionDetailView final : public QWidget
{
    Q_OBJECT
public:
    using EndCompletion = std::function<void(const std::optional<QString>& error)>;

    struct Callbacks
    {
        std::function<void()> onBack;
        std::function<void()> onOpen;
        std::function<void(bool)> onEditing;
        std::function<void(EndCompletion)> onEnd;
        // A link in the agent's reply (http and https only).
        std::function<void(const QUrl&)> openLink;
    };

    // What the explanation of the end confirmation says.
    enum class EndKind { codex, claudeInOrca, claude };
    static QString explanation(EndKind kind);
    // The header's title: the transcript's title, else the session's, else its name.
    static QString title(const AgentSession& session, const std::optional<SessionTimeline>& timeline);
    static QString subtitle(const AgentSession& session);
    static QString placeholder(const AgentSession& session);
    // The text of the status line; none for idle.
    static std::optional<QString> statusText(const AgentSession& session);

    SessionDetailView(const AgentSession& session, bool confirmEnd, Callbacks callbacks, QWidget* parent = nullptr,
        std::optional<SessionActivity::Services> services = std::nullopt);
    ~SessionDetailView() override;

    // A newer state of the same session (status, summary, title).
    void setSession(const AgentSession& session);
    const AgentSession& session() const { return m_session; }

    SessionActivity& activity() const { return *m_activity; }
    bool isConfirmingEnd() const { return m_confirmingEnd; }
    bool isEnding() const { return m_isEnding; }
    const std::optional<QString>& endError() const { return m_endError; }

    // The user's actions, as the widgets perform them.
    void showEndConfirmation();
    void cancelEnd();
    void confirmEnd();
    void sendReply();

    QLineEdit* replyField() const { return m_replyField; }
    QWidget* endStrip() const { return m_endStrip; }
    IconToggle* terminalToggle() const { return m_toggle; }
    EndButton* endButton() const { return m_endButton; }
    GoToButton* goToButton() const { return m_goTo; }
    PlainButton* confirmButton() const { return m_confirm; }
    TerminalScreen* terminal() const { return m_terminal; }
    // The name of what the send control shows: "send", "spinner", "sent", "failed".
    QString sendControlKind() const { return m_sendKind; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    QHBoxLayout* makeHeader(bool codex);
    QWidget* makeReplyRow();
    QWidget* makeEndStrip(bool codex);
    void rebuildConversation();
    QWidget* makeLoading();
    QWidget* makeSummary();
    QWidget* makeTimeline(const SessionTimeline& timeline);
    QWidget* makeStatusLine(QWidget* parent);
    void rebuildStatusLine();
    void rebuildSendControl();
    void rebuildEndStrip();
    void updateExplanation();
    void setReplyFocused(bool on);

    AgentSession m_session;
    Callbacks m_callbacks;
    SessionActivity* m_activity;
    bool m_confirmingEnd;
    std::optional<QString> m_endError;
    bool m_isEnding = false;
    bool m_replyFocused = false;
    std::optional<EndKind> m_endKind; // known once looked up

    Text* m_title = nullptr;
    IconToggle* m_toggle = nullptr;
    EndButton* m_endButton = nullptr;
    GoToButton* m_goTo = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_conversation = nullptr;
    QWidget* m_statusHolder = nullptr; // in the timeline shown, holding its status line
    TerminalScreen* m_terminal = nullptr;
    QWidget* m_replyRow = nullptr;
    QLineEdit* m_replyField = nullptr;
    QWidget* m_sendControl = nullptr;
    QString m_sendKind;
    QWidget* m_endStrip = nullptr;
    Text* m_endText = nullptr;
    PlainButton* m_confirm = nullptr;
    QWidget* m_confirmSpinner = nullptr;

    // What the conversation shows now, to rebuild only on a change.
    std::optional<std::optional<SessionTimeline>> m_shownTimeline;
    bool m_shownLoading = true;
    bool m_shownTerminal = false;
    std::optional<SessionActivity::SendState> m_shownSend;
};

#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class AgentBridge;
class PlainButton;

// The line under the tab: the new-agent button and the state of the Claude Code
// hook connection, with the button that installs the hooks while they are
// missing and Claude Code is installed.
class AgentsFooter final : public QWidget
{
    Q_OBJECT
public:
    enum class HookState { error, disconnected, connected };
    static HookState hookState(const std::optional<QString>& error, bool isInstalled);

    // `claudeInstalled`: whether the installed-tools check found Claude Code,
    // read at each refresh.
    AgentsFooter(AgentBridge& bridge, std::function<bool()> claudeInstalled, std::function<void()> onNewAgent,
        QWidget* parent = nullptr);

    // After the installed tools changed.
    void refresh();

    PlainButton* newAgentButton() const { return m_newAgent; }
    PlainButton* connectButton() const { return m_connect; }
    QWidget* errorLabel() const { return m_error; }
    // Beside the reason a connect failed: connects again.
    PlainButton* retryButton() const { return m_retry; }

private:
    AgentBridge& m_bridge;
    std::function<bool()> m_claudeInstalled;
    PlainButton* m_newAgent;
    PlainButton* m_connect;
    QWidget* m_error;
    class Text* m_errorText;
    PlainButton* m_retry;
};

// The one-time offer to turn on AI briefs.
class BriefsOffer final : public QWidget
{
    Q_OBJECT
public:
    // `answer` takes the user's choice (the briefs switch of the settings).
    explicit BriefsOffer(std::function<void(bool on)> answer, QWidget* parent = nullptr);

    PlainButton* turnOnButton() const { return m_turnOn; }

private:
    PlainButton* m_turnOn;
    PlainButton* m_noThanks;
};

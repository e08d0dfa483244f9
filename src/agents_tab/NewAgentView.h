#pragma once

#include "agents_tab/NewAgentModel.h"
#include "sessions/AgentSession.h"
#include "terminals/AgentLauncher.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"

#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class SymbolView;
class Text;
class ToolBadge;

// The composer that starts a new coding agent in a terminal or a new worktree.
// It makes its own model when it is built; the tab only hears how it ends.
class NewAgentView final : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void()> onClose;
        std::function<void()> onLaunched;
        // True while a text field holds the keyboard (or the folder panel is up);
        // false again when none does and when the composer leaves the screen.
        std::function<void(bool)> onEditing;
    };

    enum class Field { prompt, worktree };

    // The folder panel ("Choose folder…"): the folder the user chose, or none
    // when cancelled. Runs modally.
    using FolderPanel = std::function<std::optional<QUrl>(QWidget* parent, const QString& startFolder)>;

    // What the labels show, from the model's state.
    struct AgentLabel
    {
        std::optional<AgentSession::Tool> badge;
        QString title;
        bool operator==(const AgentLabel&) const = default;
    };
    static AgentLabel agentLabel(const std::optional<AgentLauncher::Agent>& agent);
    static QString projectLabel(bool isLoading, const std::optional<RecentProjects::Project>& project);
    static QString hostLabel(LaunchHosts::Host host);
    // The home folder written as "~".
    static QString tildePath(const QString& path);
    static QString startLabel(bool isLaunching);
    // The shortcut hint on the start button.
    static const QString shortcutHint;

    // The callbacks must stay callable for the view's whole life: deleted while
    // on screen, the view still reports onEditing(false) from its destructor.
    NewAgentView(
        NewAgentModel::Services services, FolderPanel folderPanel, Callbacks callbacks, QWidget* parent = nullptr);
    ~NewAgentView() override;

    NewAgentModel& model() const { return *m_model; }
    std::optional<Field> focus() const { return m_focus; }

    // The menus' entries as they are at this moment.
    QList<MenuItem> agentMenuItems();
    QList<MenuItem> projectMenuItems();
    QList<MenuItem> hostMenuItems();

    PlainButton* closeButton() const { return m_close; }
    PlainButton* agentMenu() const { return m_agentMenu; }
    PlainButton* projectMenu() const { return m_projectMenu; }
    PlainButton* hostMenu() const { return m_hostMenu; }
    QPlainTextEdit* promptEditor() const { return m_editor; }
    QWidget* placeholder() const { return m_placeholder; }
    QWidget* placementControl() const { return m_placement; }
    PlainButton* placementSegment(AgentLauncher::Placement placement) const;
    QLineEdit* worktreeField() const { return m_worktreeField; }
    QWidget* errorLine() const { return m_error; }
    // Why Start cannot be pressed, written under it; hidden when it can.
    Text* startBlocker() const { return m_blocker; }
    PlainButton* startButton() const { return m_start; }
    // The menu a click on one of the three menu buttons opened last.
    QMenu* openedMenu() const { return m_openedMenu; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHBoxLayout* makeHeader();
    QWidget* makePromptBox();
    QHBoxLayout* makeFooter();
    QWidget* makePlacement();
    QWidget* makeWorktreeField();
    QWidget* makeReasons();
    QWidget* makeStartButton();
    PlainButton* makeMenuButton(const QString& name, std::function<QList<MenuItem>()> items);
    void refresh();
    void chooseFolder();
    void startLaunch();
    bool handleKey(QKeyEvent* event);
    void setFocusField(std::optional<Field> field);
    void followFocusWidget();
    void reportEditing(bool on);

    Callbacks m_callbacks;
    FolderPanel m_folderPanel;
    NewAgentModel* m_model;
    std::optional<Field> m_focus;
    bool m_onScreen = false;
    bool m_syncing = false;

    PlainButton* m_close = nullptr;
    PlainButton* m_agentMenu = nullptr;
    ToolBadge* m_agentBadge = nullptr;
    Text* m_agentTitle = nullptr;
    PlainButton* m_projectMenu = nullptr;
    Text* m_projectTitle = nullptr;
    PlainButton* m_hostMenu = nullptr;
    Text* m_hostTitle = nullptr;
    SymbolView* m_hostSymbol = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_placement = nullptr;
    PlainButton* m_inFolder = nullptr;
    PlainButton* m_newWorktree = nullptr;
    QWidget* m_worktreeBox = nullptr;
    QLineEdit* m_worktreeField = nullptr;
    QWidget* m_error = nullptr;
    Text* m_errorText = nullptr;
    Text* m_blocker = nullptr;
    PlainButton* m_start = nullptr;
    QWidget* m_startSpinner = nullptr;
    Text* m_startTitle = nullptr;
    QPointer<QMenu> m_openedMenu;
};

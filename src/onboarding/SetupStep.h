#pragma once

#include "onboarding/TerminalRow.h"
#include "terminals/DevEnvironment.h"
#include "terminals/LaunchOutcome.h"
#include "terminals/TerminalApp.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class StepHeader;
class StepSection;
class Text;

// The first-run window's second step: which coding agents, GitHub CLI logins
// and terminals are here, with the action that fixes what is missing. The
// agent and GitHub rows follow the installed-tools check; the terminal list is
// read when the step is made.
class SetupStep final : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        // Runs a fixed command in a new window of the user's terminal.
        std::function<AgentLauncher::Outcome(const QString& command, const QString& title)> runInTerminal;
        // Opens a web page in the browser; false when none opened it.
        std::function<bool(const QUrl&)> open;
        // The catalogue's terminals and editors found here.
        std::function<QList<TerminalApp>()> terminals;
    };

    // One agent's row.
    struct AgentRow
    {
        QString id;
        bool ok = false;
        QString title;
        QString detail;
        std::optional<QString> tag;
        std::optional<QUrl> installPage; // the "How to install" link
        bool operator==(const AgentRow&) const = default;
    };

    enum class GhAction { signIn, addAccount, install, getCli };
    struct GhRow
    {
        bool ok = false;
        QString detail;
        GhAction action = GhAction::getCli;
        QString actionTitle;
        bool operator==(const GhRow&) const = default;
    };
    // What an action that runs in the terminal runs: the command and the
    // window's title. None for the link.
    struct TerminalCommand
    {
        QString command;
        QString title;
        bool operator==(const TerminalCommand&) const = default;
    };

    static QList<AgentRow> agentRows(const DevEnvironment& environment);
    static QString ghDetail(const DevEnvironment& environment);
    static GhRow ghRow(const DevEnvironment& environment);
    // `asRoot`: apt runs as it is, without sudo.
    static std::optional<TerminalCommand> terminalCommand(GhAction action, bool asRoot);
    // What the step says when the browser did not open a page; the page's
    // address follows in a field of its own, to select and copy.
    static QString noBrowser(const QUrl& page);
    static const QString noBrowserLead;
    // The install pages: an agent's by its id (none for others), and the GitHub CLI's.
    static std::optional<QUrl> installPage(const QString& agentID);
    static QUrl ghInstallPage();

    SetupStep(const DevEnvironment& environment, bool checking, Services services, QWidget* parent = nullptr);

    // Shows a new detection, or that one is running.
    void update(const DevEnvironment& environment, bool checking);

    // For tests.
    StepHeader* header() const { return m_header; }
    const QList<TerminalApp>& terminals() const { return m_terminals; }
    // The last terminal or browser failure shown; empty when none.
    QString terminalError() const;
    // The row whose action failed last: an agent's id, or "gh"; empty when none.
    QString failedRow() const;
    // The page address under it when no browser opened the page; none otherwise.
    QLineEdit* pageField() const;

private:
    // A failed action, shown under the row whose button or link was pressed.
    struct Failure
    {
        QString row;
        QString message;
        std::optional<QUrl> page;
    };
    void rebuild();
    void act(GhAction action);
    void openPage(const QString& row, const QUrl& page);
    void showFailure(std::optional<Failure> failure);
    void placeFailure();

    Services m_services;
    DevEnvironment m_environment;
    bool m_built = false;
    QList<TerminalApp> m_terminals;
    StepHeader* m_header = nullptr;
    StepSection* m_agents = nullptr;
    StepSection* m_github = nullptr;
    // The rows that can fail, by key, as the last rebuild made them.
    QHash<QString, QWidget*> m_actionRows;
    std::optional<Failure> m_failure;
    QPointer<QWidget> m_failureBox;
};

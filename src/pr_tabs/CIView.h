#pragma once

#include "github/GitHubRun.h"
#include "terminals/DevEnvironment.h"
#include "ui/OncePerTurn.h"
#include "ui/RightClickMenu.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class Agents;
class CIFixer;
class Clock;
class FixButton;
class GitHubActions;
class KeyedList;
class PushRow;
class QVBoxLayout;
class RepoChips;
class ScopeToggle;
class SectionLabel;

// The CI tab: the runs of recent pushes, one row per push, under a header with
// the scope and the repository chips; a fix button on each failed push that can
// be fixed. Everything shown comes from the GitHub model and the fixer; the
// session registry is observed so the fix buttons follow their agents.
class CIView final : public QWidget
{
    Q_OBJECT
public:
    // What the tab reads and calls besides its models. Every member is required.
    struct Services
    {
        std::function<DevEnvironment()> environment; // the installed tools, read when drawn
        std::function<void(const QUrl&)> open; // a page in the browser
        std::function<void()> openSetup; // closes the notch, opens the set-up of GitHub
    };

    enum class Content { loading, setup, error, empty, list };
    // The GitHub CLI with a path and a login, or pushes already loaded.
    static bool isConnected(const DevEnvironment& environment, bool hasPushes);
    static Content content(bool loaded, bool connected, bool hasError, bool hasPushes);
    static QString title(bool onlyMine);
    static QString emptyTitle(bool onlyMine);
    static QString emptyDetail(qsizetype repos);

    CIView(GitHubActions& ci, Agents& agents, CIFixer& fixer, Services services, QWidget* parent = nullptr,
        const Clock* clock = nullptr);

    Content shown() const { return m_shown; }
    // How often the tab was refreshed from its models.
    int refreshCount() const { return m_rebuild.runs(); }
    RepoChips* chips() const { return m_chips; }
    ScopeToggle* scope() const { return m_scope; }
    QWidget* contentView() const { return m_content; }
    // The list of the pushes while it is shown.
    KeyedList* list() const { return m_list; }
    // The rows made for the visible part of the list (and near it), in list order,
    // with their fix buttons (none where a push cannot be fixed).
    QList<PushRow*> rows() const;
    FixButton* fixButton(const QString& pushID) const;
    // A push row's right-click entries.
    QList<MenuItem> menu(const GitHubPush& push);

public Q_SLOTS:
    // Re-reads the models and updates what is shown, now.
    void refresh();
    // The same once on a later turn, however many changes come in this one.
    void refreshSoon();

private:
    void rebuild();
    struct Entry
    {
        QWidget* widget = nullptr;
        PushRow* row = nullptr;
        FixButton* fix = nullptr;
    };
    void present(Content kind);
    void updateList();
    Entry makeEntry(const GitHubPush& push, QWidget* parent);
    void updateEntry(Entry& entry, const GitHubPush& push);
    void openPage(const QUrl& url);

    GitHubActions& m_ci;
    Agents& m_agents;
    CIFixer& m_fixer;
    Services m_services;
    const Clock* m_clock;

    SectionLabel* m_title = nullptr;
    ScopeToggle* m_scope = nullptr;
    RepoChips* m_chips = nullptr;
    QVBoxLayout* m_contentBox = nullptr;
    QPointer<QWidget> m_content;
    Content m_shown = Content::loading;
    bool m_presented = false;

    KeyedList* m_list = nullptr;
    QHash<QString, Entry> m_entries; // the made rows
    QHash<QString, qsizetype> m_listed; // push id -> index in the model's list

    // Gone with the members, before the base deletes what the view shows.
    OncePerTurn m_rebuild {[this] { rebuild(); }};
};

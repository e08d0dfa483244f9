#pragma once

#include "github/GitHubRun.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class GitHubActions;
class QMenu;

// One filter chip: a title, a count, and whether it is the filter in force,
// has trouble (red count and border) or is the current project (folder icon).
class ChipButton final : public PlainButton
{
    Q_OBJECT
public:
    ChipButton(const QString& title, int count, bool selected, bool trouble, bool current, std::function<void()> action,
        QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
    bool m_trouble;
};

// The row of repository filters under a tab's header: "All", as many repository
// chips as fit (at most five), the ones that did not fit in a menu, and the
// muted repositories in a menu of their own.
class RepoChips final : public QWidget
{
    Q_OBJECT
public:
    using RepoChip = GitHubRepoChip;
    using Select = std::function<void(const std::optional<QString>& repo)>;

    static constexpr int kMostChips = 5;

    RepoChips(GitHubActions& ci, Select select, QWidget* parent = nullptr);

    // The chips in the model's order and the filter in force; rebuilt only when they changed.
    void setChips(const QList<RepoChip>& chips, const std::optional<QString>& selection);

    // The chips shown for a limit (the selection always among them) and the rest.
    static std::pair<QList<RepoChip>, QList<RepoChip>> split(
        const QList<RepoChip>& chips, const std::optional<QString>& selection, int limit);
    // The right-click entries of a chip.
    QList<MenuItem> menu(const RepoChip& chip) const;

    // The row in use: how many repository chips it shows, and its widgets.
    int shownLimit() const { return m_shown; }
    QWidget* shownRow() const;
    // Opens the menus as their buttons do; none when the row has no such menu.
    QMenu* openOverflowMenu();
    QMenu* openMutedMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* makeRow(int limit);
    void fit();
    void toggle(const QString& repo);

    GitHubActions& m_ci;
    Select m_select;
    QList<RepoChip> m_chips;
    std::optional<QString> m_selection;
    QSet<QString> m_muted;
    std::optional<QString> m_current;
    bool m_built = false;
    // One candidate row per limit, from the most chips down; the first that fits shows.
    QList<std::pair<int, QWidget*>> m_rows;
    int m_shown = 0;
};

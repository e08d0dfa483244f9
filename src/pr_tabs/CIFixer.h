#pragma once

#include <QObject>
#include <QString>

class Agents;
class GitHubActions;

// Fixes a failed run by starting an agent in a new worktree.
class CIFixer final : public QObject
{
    Q_OBJECT
public:
    CIFixer(GitHubActions* ci, Agents* agents, QObject* parent = nullptr);
    ~CIFixer() override;

    GitHubActions* ci() const { return m_ci; }
    Agents* agents() const { return m_agents; }

    // The fix button's title (also the notification action's).
    QString buttonTitle() const;

    // Starts an agent on the newest failed push of the branch.
    void fix(const QString& repo, const QString& branch);

Q_SIGNALS:
    void changed();

private:
    GitHubActions* m_ci;
    Agents* m_agents;
};

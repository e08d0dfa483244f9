#pragma once

#include <QObject>

class Agents;
class GitHubActions;

// The AI review engine: queued claude reviews of pull requests and their verdicts.
class PRReviews final : public QObject
{
    Q_OBJECT
public:
    PRReviews(GitHubActions* ci, Agents* agents, QObject* parent = nullptr);
    ~PRReviews() override;

    GitHubActions* ci() const { return m_ci; }
    Agents* agents() const { return m_agents; }

Q_SIGNALS:
    void changed();

private:
    GitHubActions* m_ci;
    Agents* m_agents;
};

#include "reviews/PRReviews.h"

PRReviews::PRReviews(GitHubActions* ci, Agents* agents, QObject* parent)
    : QObject(parent)
    , m_ci(ci)
    , m_agents(agents)
{
}

PRReviews::~PRReviews() = default;

/*
 * Wraps the GitHub model and the session registry in bundles of callbacks, so the CI fixer and the
 * review engine can query both through plain functions. The lambdas capture references and ask the
 * model again at each call.
 */
#include "app/ModelSeams.h"

#include "agents/Agents.h"
#include "github/GitHubActions.h"

namespace ModelSeams {

RepoAccess repoAccess(const GitHubActions& ci)
{
    RepoAccess access;
    // Unlike api and host below, which are read once here, the folder, login and token are looked
    // up for the repository named in each call.
    access.localFolder = [&ci](const QString& repo) { return ci.localFolder(repo); };
    access.login = [&ci](const QString& repo) { return ci.client().login(repo); };
    access.token = [&ci](const QString& repo) { return ci.token(repo); };
    // The client's address is fixed when the model is made.
    access.api = ci.client().config().api;
    access.host = ci.client().config().host;
    return access;
}

CIFixer::Models fixer(GitHubActions& ci, Agents& agents)
{
    CIFixer::Models models;
    models.github = repoAccess(ci);
    models.pullRequests = [&ci] { return ci.pullRequests(); };
    models.failedPush = [&ci](const QString& repo, const QString& branch) { return ci.failedPush(repo, branch); };
    models.sessions = [&agents] { return agents.sessions(); };
    models.focus = [&agents](const QString& id) { agents.focus(id); };
    return models;
}

PRReviews::Models reviews(GitHubActions& ci, Agents& agents)
{
    // Filled by position: the order must match the members of PRReviews::Models.
    return {repoAccess(ci), [&agents] { return agents.sessions(); },
        [&ci](const QString& repo, qint64 number) { return ci.reviewMaterial(repo, number); }};
}

} // namespace ModelSeams

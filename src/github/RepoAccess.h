#pragma once

#include "github/GitHubConfig.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What work beside the GitHub model needs of it to reach a repository: the
// clone found at discovery, the account that reads it and that account's
// token, and where GitHub is. The assembly fills it from the model; every
// function is required.
struct RepoAccess
{
    std::function<std::optional<QString>(const QString& repo)> localFolder;
    std::function<std::optional<QString>(const QString& repo)> login;
    std::function<std::optional<QString>(const QString& repo)> token; // in memory only
    QUrl api; // the REST endpoint; empty: no GitHub
    QString host; // the GitHub CLI's --hostname

    bool isComplete() const { return localFolder && login && token; }
    // The repository's HTTPS address, where a token reaches it.
    QUrl cloneURL(const QString& repo) const { return GitHubConfig::cloneURL(api, repo); }
};

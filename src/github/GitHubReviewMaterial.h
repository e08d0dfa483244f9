#pragma once

#include "github/GitHubConfig.h"
#include "github/PRMaterial.h"
#include "platform/Expected.h"
#include "platform/HttpClient.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Fetches what a review reads of one pull request: one GraphQL query with the
// fields the GitHub CLI's pull-request commands show, then the diff and the
// patch. Blocking: background threads only.
namespace GitHubReviewMaterial {

// The most of a diff or patch that is read.
inline constexpr qint64 maxDiffBytes = 32 * 1024 * 1024;

const QString& query();
// The `pullRequest` object of a GraphQL answer, or why the answer holds none
// (GitHub's message when it gave one).
Expected<QJsonObject> parsePullRequest(const QByteArray& answer);

// `token` empty: asked without one (a public repository).
PRMaterialFetched fetch(
    const GitHubConfig& config, const HttpClient& http, const QString& repo, qint64 number, const QString& token);

} // namespace GitHubReviewMaterial

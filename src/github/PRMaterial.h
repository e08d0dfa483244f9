#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a review reads of a pull request on GitHub, fetched by Quorbel before
// the review runs, so that the review itself holds no GitHub credential and
// has no way to GitHub: the pull request as GitHub's GraphQL API gives it
// (what the GitHub CLI's view, comments, checks and JSON fields show), and its
// diff and patch as the REST API gives them.
struct PRMaterial
{
    QJsonObject pullRequest; // the `pullRequest` object of the answer
    std::optional<QByteArray> diff; // none: GitHub gave no diff (see diffError)
    std::optional<QByteArray> patch;
    QString diffError; // GitHub's words when there is no diff
};

// A fetch's outcome: the material, or why there is none.
struct PRMaterialFetched
{
    std::optional<PRMaterial> material;
    QString error;
};

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What the GitHub CLI (2.23) prints to a pipe for a pull request, from the
// pull request as GitHub's GraphQL API gives it (PRMaterial): its view, its
// comments and reviews, its checks, its diff's file names and colours, and its
// JSON fields. Pure, any thread.
namespace GhText {

// `gh pr view` and `gh pr view --comments`.
QByteArray view(const QJsonObject& pr);
QByteArray comments(const QJsonObject& pr);
// `gh pr checks` (`--required`): what it prints, on which stream, and its exit status.
struct Checks
{
    QByteArray out;
    QByteArray err;
    int code = 0;
};
Checks checks(const QJsonObject& pr, bool requiredOnly);
// `gh pr diff --name-only`, and `--color always`.
QByteArray changedFileNames(const QByteArray& diff);
QByteArray coloured(const QByteArray& diff);
// The `--json` fields the review can have, and one's value as gh writes it.
const QStringList& jsonFields();
std::optional<QByteArray> jsonField(const QJsonObject& pr, const QString& field);
// A Go duration as gh prints an elapsed time ("1m5s").
QString goDuration(qint64 milliseconds);

} // namespace GhText

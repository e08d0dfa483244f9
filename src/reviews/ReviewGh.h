#pragma once

#include "github/PRMaterial.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The GitHub CLI a review runs: a POSIX shell script that answers the review's
// `gh pr view|diff|checks <N> --repo <repo>` calls from a read-only folder of
// answers Quorbel writes before the run from what it read of GitHub, printed
// as gh 2.23 prints them to a pipe, and refuses everything else (another pull
// request or repository, a second --repo, another command) with a message and
// a non-zero exit. It reaches nothing and writes nothing. Pure but for write();
// any thread.
namespace ReviewGh {

// Where the answers appear inside the sandbox.
QString insideFolder();
// The script's file name in the folder.
QString scriptName();

// The script for the pull request.
QByteArray script(const QString& repo, qint64 number);
// Writes the script and the answers into `folder` (made, or emptied first);
// the message when it could not.
std::optional<QString> write(const QString& folder, const QString& repo, qint64 number, const PRMaterial& material);

} // namespace ReviewGh

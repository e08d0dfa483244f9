#pragma once

// Real git repositories for tests: clones whose origin names a GitHub
// repository while their pushes go to a local bare repository, so a real
// `git push` works without a network and records what a push to GitHub records.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace TestSupport {

// Runs git in `dir` with a fixed identity; the trimmed output, or none on failure.
inline std::optional<QString> git(const QString& dir, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Ann Example"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("ann@example.com"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Ann Example"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("ann@example.com"));
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("git"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "git " << args.join(u' ').toStdString() << " failed in " << dir.toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct GitHubClone
{
    QString folder; // the working copy
    QString bare; // where its pushes go
    QString gitDir; // its git common directory, links resolved
};

// A clone in root/<name> of a repository whose origin is `remote` (for example
// "https://github.com/acme/app.git"); pushes go to root/<name>.git (bare).
inline GitHubClone makeGitHubClone(const QString& root, const QString& name, const QString& remote)
{
    GitHubClone clone;
    clone.folder = root + QLatin1Char('/') + name;
    clone.bare = root + QLatin1Char('/') + name + QStringLiteral(".git");
    QDir().mkpath(clone.folder);
    QDir().mkpath(clone.bare);
    git(clone.bare,
        {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
            QStringLiteral("main")});
    git(clone.folder, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    git(clone.folder,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
            QStringLiteral("first")});
    git(clone.folder, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), remote});
    git(clone.folder,
        {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("--push"), QStringLiteral("origin"),
            clone.bare});
    clone.gitDir = QFileInfo(clone.folder + QStringLiteral("/.git")).canonicalFilePath();
    return clone;
}

} // namespace TestSupport

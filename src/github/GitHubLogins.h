#pragma once

#include "github/GitHubConfig.h"
#include "settings/Setting.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The user's GitHub set-up: the GitHub CLI's accounts with their tokens, the
// repositories behind the recent project folders, and which account reads each
// repository (kept in the settings across runs).
//
// discover() runs tools and blocks for seconds: background threads only. The
// lookups only read under the lock and may be called from the main thread.
class GitHubLogins final
{
public:
    struct Account
    {
        QString login;
        QString token; // in memory only: never stored or logged
        bool operator==(const Account&) const = default;
    };

    // Repository to the login that last read its runs; a dictionary of texts.
    static const Setting<QVariant> repoLogins;

    // Reads the repositories' logins from the config's settings.
    explicit GitHubLogins(const GitHubConfig& config);

    // Stops using the settings and the folder list, once a use under way ends.
    void detach();

    // Loads the accounts and finds the repositories of the recent folders.
    void discover();

    QList<Account> accounts() const;
    QStringList tokens() const; // in account order
    std::optional<Account> account(const QString& login) const;
    QHash<QString, QStringList> reposByLogin() const;
    QStringList repos() const;
    std::optional<QString> folder(const QString& repo) const;
    std::optional<QString> login(const QString& repo) const;
    // Git common directory to repository, one entry per discovered clone or worktree.
    QHash<QString, QString> repoGitDirs() const;
    // Why nothing can be read, from the last discovery: no account signed in.
    std::optional<QString> discoveryError() const;

    // The login that read the repository's runs; stored by storeRepoLogins().
    void setLogin(const QString& repo, const QString& login);
    // Writes the repositories' logins to the settings when they changed.
    void storeRepoLogins();

    // The repository (owner/name) of the folder's origin remote.
    std::optional<QString> githubRepo(const QString& folder) const;
    // The folder's git common directory, absolute, symbolic links resolved.
    std::optional<QString> gitCommonDir(const QString& folder) const;

    // owner/name of a remote URL on one of `hosts`; none for other hosts.
    static std::optional<QString> parseRemote(const QString& url, const QStringList& hosts);

private:
    QList<Account> loadAccounts() const;
    QString gitOutput(const QString& folder, const QStringList& args) const;

    const GitHubConfig& m_config;
    // Held while the settings or folder list are in use.
    mutable QMutex m_lentLock;
    bool m_detached = false;

    mutable QMutex m_lock;
    QList<Account> m_accounts;
    QStringList m_repos;
    QHash<QString, QString> m_repoLogin;
    QHash<QString, QString> m_repoFolders;
    QHash<QString, QString> m_repoGitDirs;
    std::optional<QString> m_discoveryError;
};

// Accounts, repository discovery and the lookups.
#include "github/GitHubClient.h"

#include "github/Logging.h"
#include "platform/Clock.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "terminals/AgentLauncher.h"
#include "terminals/GhHosts.h"
#include "terminals/ProcessRunner.h"
#include "terminals/ProtectedFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

constexpr double kClientToolTimeout = 5;
const QString kClientRepoAccountKey = QStringLiteral("ci.repoAccount");
const QString kClientSignIn = QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs.");

// A token goes into a header: printable ASCII without blanks only.
bool clientIsUsableToken(const QString& token)
{
    if (token.isEmpty())
        return false;
    for (QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

// The host of a remote URL: "scheme://[user@]host[:port]/..." or scp-like
// "[user@]host:path"; none for a local path.
std::optional<QString> clientRemoteHost(const QString& url)
{
    if (url.contains(QLatin1String("://"))) {
        const QUrl parsed(url);
        if (!parsed.isValid() || parsed.host().isEmpty())
            return std::nullopt;
        return parsed.host();
    }
    const qsizetype colon = url.indexOf(u':');
    const qsizetype slash = url.indexOf(u'/');
    if (colon <= 0 || (slash >= 0 && slash < colon))
        return std::nullopt;
    QString host = url.left(colon);
    host = host.mid(host.lastIndexOf(u'@') + 1);
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

bool clientIsLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// MARK: Config

QString GitHubClient::publicHost()
{
    return QStringLiteral("github.com");
}

std::optional<QUrl> GitHubClient::Config::apiOverride(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && clientIsLoopback(url.host()))) {
        QString path = url.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        url.setPath(path);
        return url;
    }
    return std::nullopt;
}

QString GitHubClient::Config::standardHostsFile()
{
    return GhHosts::standardFile();
}

QStringList GitHubClient::Config::projectFolders(const QList<std::pair<QString, QDateTime>>& codexFolders)
{
    QStringList folders;
    for (const auto& project : AgentLauncher::projects(40, codexFolders))
        folders.append(project.path);
    return folders;
}

GitHubClient::Config GitHubClient::Config::standard()
{
    Config c;
    c.api = QUrl(QStringLiteral("https://api.github.com"));
    c.host = publicHost();
    c.remoteHosts = {publicHost()};
    const QString text = qEnvironmentVariable("QUORBEL_GITHUB_API");
    if (!text.isEmpty()) {
        if (const auto api = apiOverride(text)) {
            c.api = *api;
            // An Enterprise server: its logins and remotes are under its own name.
            if (!clientIsLoopback(api->host())) {
                QString host = api->host();
                if (host.startsWith(QLatin1String("api.")))
                    host = host.mid(4);
                c.host = host;
            }
            if (!c.remoteHosts.contains(c.host))
                c.remoteHosts.append(c.host);
            if (!c.remoteHosts.contains(api->host()))
                c.remoteHosts.append(api->host());
        } else {
            qCWarning(lcGitHub) << "QUORBEL_GITHUB_API is neither an https address nor an http address on this"
                                   " machine; using the public API";
        }
    }
    c.hostsFile = standardHostsFile();
    // The application adds Codex's folders, which are the session registry's to read.
    c.recentFolders = [] { return projectFolders({}); };
    c.defaults = &UserDefaults::standard();
    c.clock = &Clock::system();
    return c;
}

// MARK: Construction and lookups

GitHubClient::GitHubClient(Config config)
    : m_config(std::move(config))
    , m_http(m_config.transferTimeoutMs)
{
    if (!m_config.defaults)
        m_config.defaults = &UserDefaults::standard();
    if (!m_config.clock)
        m_config.clock = &Clock::system();
    const QVariant stored = m_config.defaults->object(kClientRepoAccountKey);
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        QHash<QString, QString> accounts;
        bool allText = true;
        for (auto it = map.cbegin(); it != map.cend() && allText; ++it) {
            allText = it.value().typeId() == QMetaType::QString;
            accounts.insert(it.key(), it.value().toString());
        }
        if (allText)
            m_repoAccount = accounts;
    }
}

void GitHubClient::detach()
{
    QMutexLocker lock(&m_lentLock);
    m_detached = true;
}

QDateTime GitHubClient::now() const
{
    QMutexLocker lock(&m_lentLock);
    return m_detached ? Clock::system().now() : m_config.clock->now();
}

QList<GitHubClient::Account> GitHubClient::currentLogins() const
{
    QMutexLocker lock(&m_lock);
    return m_accounts;
}

QStringList GitHubClient::currentAccounts() const
{
    QMutexLocker lock(&m_lock);
    QStringList tokens;
    for (const auto& a : m_accounts)
        tokens.append(a.token);
    return tokens;
}

QHash<QString, QStringList> GitHubClient::reposByLogin() const
{
    QMutexLocker lock(&m_lock);
    QHash<QString, QStringList> out;
    for (const QString& repo : m_repos) {
        const auto it = m_repoAccount.constFind(repo);
        if (it != m_repoAccount.cend())
            out[*it].append(repo);
    }
    return out;
}

QStringList GitHubClient::repos() const
{
    QMutexLocker lock(&m_lock);
    return m_repos;
}

std::optional<QString> GitHubClient::folder(const QString& repo) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_repoFolders.constFind(repo);
    return it == m_repoFolders.cend() ? std::nullopt : std::optional(*it);
}

std::optional<QString> GitHubClient::login(const QString& repo) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_repoAccount.constFind(repo);
    return it == m_repoAccount.cend() ? std::nullopt : std::optional(*it);
}

QHash<QString, QString> GitHubClient::repoGitDirs() const
{
    QMutexLocker lock(&m_lock);
    return m_repoGitDirs;
}

// MARK: Accounts

QList<GitHubClient::Account> GitHubClient::loadAccounts() const
{
    const auto gh = ProcessRunner::findExecutable(QStringLiteral("gh"),
        {QStringLiteral("/opt/homebrew/bin/gh"), QStringLiteral("/usr/local/bin/gh"), QStringLiteral("/usr/bin/gh")});
    if (!gh)
        return {};
    // Only a regular file: a FIFO put there would hold the poll forever.
    const auto hosts = RegularFile::read(m_config.hostsFile, 1024 * 1024);
    if (!hosts)
        return {};
    const QString text = QString::fromUtf8(*hosts);
    QList<Account> accounts;
    for (const QString& login : GhHosts::logins(text, m_config.host)) {
        const auto out = ProcessRunner::run(*gh,
            {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"), m_config.host,
                QStringLiteral("--user"), login},
            kClientToolTimeout);
        const QString token = out.status == 0 ? out.text.trimmed() : QString();
        if (clientIsUsableToken(token))
            accounts.append({login, token});
    }
    return accounts;
}

// MARK: Repositories

bool GitHubClient::isRepoPart(const QString& part)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return part != QLatin1String(".") && part != QLatin1String("..") && allowed.match(part).hasMatch();
}

bool GitHubClient::isRepoName(const QString& repo)
{
    const QStringList parts = repo.split(u'/');
    return parts.size() == 2 && isRepoPart(parts[0]) && isRepoPart(parts[1]);
}

std::optional<QString> GitHubClient::parseRemote(const QString& url, const QStringList& hosts)
{
    const auto host = clientRemoteHost(url);
    if (!host)
        return std::nullopt;
    bool known = false;
    for (const QString& h : hosts)
        known = known || host->compare(h, Qt::CaseInsensitive) == 0;
    if (!known)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("[:/]([A-Za-z0-9_.-]+)/([A-Za-z0-9_.-]+?)(\\.git)?/?$"));
    const auto match = pattern.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    const QString repo = match.captured(1) + QLatin1Char('/') + match.captured(2);
    return isRepoName(repo) ? std::optional(repo) : std::nullopt;
}

QString GitHubClient::gitOutput(const QString& folder, const QStringList& args) const
{
    const auto out = ProcessRunner::run(
        ProcessRunner::tool(QStringLiteral("/usr/bin/git")), QStringList {QStringLiteral("-C"), folder} + args, kClientToolTimeout);
    return out.status == 0 ? out.text.trimmed() : QString();
}

std::optional<QString> GitHubClient::githubRepo(const QString& folder) const
{
    return parseRemote(
        gitOutput(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}),
        m_config.remoteHosts);
}

std::optional<QString> GitHubClient::gitCommonDir(const QString& folder) const
{
    const QString dir = gitOutput(
        folder, {QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"), QStringLiteral("--git-common-dir")});
    if (dir.isEmpty())
        return std::nullopt;
    const QString resolved = QFileInfo(dir).canonicalFilePath();
    return resolved.isEmpty() ? std::nullopt : std::optional(resolved);
}

void GitHubClient::discover()
{
    const QList<Account> accounts = loadAccounts();
    QStringList repos;
    QHash<QString, QString> folders;
    QHash<QString, QString> gitDirs;
    QStringList recent;
    {
        QMutexLocker lock(&m_lentLock);
        if (!m_detached && m_config.recentFolders)
            recent = m_config.recentFolders();
    }
    for (const QString& folder : recent) {
        // No tool ever runs in a privacy-protected folder.
        if (ProtectedFolders::contains(folder))
            continue;
        const auto repo = githubRepo(folder);
        if (!repo)
            continue;
        if (!repos.contains(*repo)) {
            repos.append(*repo);
            folders.insert(*repo, folder);
        }
        if (const auto dir = gitCommonDir(folder))
            gitDirs.insert(*dir, *repo);
    }
    QMutexLocker lock(&m_lock);
    m_accounts = accounts;
    m_repos = repos;
    m_repoFolders = folders;
    m_repoGitDirs = gitDirs;
    m_discoveryError = accounts.isEmpty() ? std::optional(kClientSignIn) : std::nullopt;
    m_repoErrors.clear();
}

std::optional<QString> GitHubClient::currentErrorLocked() const
{
    if (m_discoveryError)
        return m_discoveryError;
    std::optional<QString> newest;
    quint64 newestSequence = 0;
    for (const auto& [sequence, message] : m_repoErrors) {
        if (!newest || sequence > newestSequence) {
            newest = message;
            newestSequence = sequence;
        }
    }
    return newest;
}

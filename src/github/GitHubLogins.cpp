// Accounts, repository discovery and the lookups.
#include "github/GitHubLogins.h"

#include "github/RepoName.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "terminals/GhHosts.h"
#include "terminals/ProcessRunner.h"
#include "terminals/ProtectedFolders.h"
#include "terminals/RecentProjects.h"
#include "terminals/ToolLookup.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// The limit holds for each tool run on its own, so discover() can spend it once per account and up
// to twice per folder.
constexpr double kLoginsToolTimeout = 5;
// A token, a remote, a folder: one line each.
constexpr qint64 kLoginsToolOutput = 64 * 1024;
const QString kLoginsSignIn = QStringLiteral("Sign in with the GitHub CLI (gh auth login) to see Actions runs.");

// A token goes into a header: printable ASCII without blanks only.
bool loginsIsUsableToken(const QString& token)
{
    // The loop below would accept an empty token, so it is refused here.
    if (token.isEmpty())
        return false;
    // The bounds leave 0x21 to 0x7e, so a line break inside gh's output rejects the whole token
    // instead of splitting the header.
    for (QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return true;
}

// The host of a remote URL: "scheme://[user@]host[:port]/..." or scp-like
// "[user@]host:path"; none for a local path.
std::optional<QString> loginsRemoteHost(const QString& url)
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
    // Without an "@", lastIndexOf gives -1, and mid(0) keeps the whole text.
    host = host.mid(host.lastIndexOf(u'@') + 1);
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

bool loginsIsLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// MARK: Config

QString GitHubConfig::publicHost()
{
    return QStringLiteral("github.com");
}

// Plain http is accepted for loopback hosts only; every other host needs https. A query or
// fragment is refused because graphQLEndpoint() copies the URL and replaces just its path, so they
// would end up in the endpoint.
std::optional<QUrl> GitHubConfig::apiOverride(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (url.scheme() == QLatin1String("https")
        || (url.scheme() == QLatin1String("http") && loginsIsLoopback(url.host()))) {
        // Trailing slashes go because graphQLEndpoint() appends to this path and tests its ending:
        // "/api/v3/" must become "/api/v3" to be recognised, and "/" becomes empty.
        QString path = url.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        url.setPath(path);
        return url;
    }
    return std::nullopt;
}

// Gives the name that accounts are looked up under: "api.github.com" becomes "github.com", and a
// host without that prefix stays as it is. A loopback API stands in for the public host, so the
// github.com accounts are used with it.
QString GitHubConfig::hostOf(const QUrl& api)
{
    // An Enterprise server: its logins and remotes are under its own name.
    if (loginsIsLoopback(api.host()))
        return publicHost();
    QString host = api.host();
    if (host.startsWith(QLatin1String("api.")))
        host = host.mid(4);
    return host;
}

QString GitHubConfig::standardHostsFile(const ProgramEnvironment& environment)
{
    return GhHosts::standardFile(environment);
}

QStringList GitHubConfig::projectFolders(
    const QList<std::pair<QString, QDateTime>>& codexFolders, const ProgramEnvironment& program)
{
    QStringList folders;
    for (const auto& project : RecentProjects::projects(40, codexFolders, program))
        folders.append(project.path);
    return folders;
}

// MARK: Construction and lookups

const Setting<QVariant> GitHubLogins::repoLogins(QStringLiteral("ci.repoAccount"));

// The config is kept by reference and must outlive this object. Its defaults and tools are
// dereferenced later without a check, hence the assertion.
GitHubLogins::GitHubLogins(const GitHubConfig& config)
    : m_config(config)
{
    Q_ASSERT(m_config.defaults && m_config.tools);
    const QVariant stored = repoLogins.read(*m_config.defaults);
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        QHash<QString, QString> logins;
        bool allText = true;
        // The stored map is taken whole or not at all: a single value that is not text leaves
        // m_repoLogin empty.
        for (auto it = map.cbegin(); it != map.cend() && allText; ++it) {
            allText = it.value().typeId() == QMetaType::QString;
            logins.insert(it.key(), it.value().toString());
        }
        if (allText)
            m_repoLogin = logins;
    }
}

// discover() and storeRepoLogins() hold the same lock while they use the folder list or the
// settings, and both test the flag under it. Calling this from inside the recentFolders callback
// would deadlock, as the mutex is not recursive.
void GitHubLogins::detach()
{
    QMutexLocker lock(&m_lentLock);
    m_detached = true;
}

QList<GitHubLogins::Account> GitHubLogins::accounts() const
{
    QMutexLocker lock(&m_lock);
    return m_accounts;
}

QStringList GitHubLogins::tokens() const
{
    QMutexLocker lock(&m_lock);
    QStringList tokens;
    for (const auto& a : m_accounts)
        tokens.append(a.token);
    return tokens;
}

std::optional<GitHubLogins::Account> GitHubLogins::account(const QString& login) const
{
    QMutexLocker lock(&m_lock);
    for (const Account& a : m_accounts)
        if (a.login == login)
            return a;
    return std::nullopt;
}

// Walks the discovered repositories, not the remembered logins. A login kept from an earlier run
// for a repository that is no longer found is left out, and so is a repository without a login.
QHash<QString, QStringList> GitHubLogins::reposByLogin() const
{
    QMutexLocker lock(&m_lock);
    QHash<QString, QStringList> out;
    for (const QString& repo : m_repos) {
        const auto it = m_repoLogin.constFind(repo);
        if (it != m_repoLogin.cend())
            out[*it].append(repo);
    }
    return out;
}

QStringList GitHubLogins::repos() const
{
    QMutexLocker lock(&m_lock);
    return m_repos;
}

std::optional<QString> GitHubLogins::folder(const QString& repo) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_repoFolders.constFind(repo);
    return it == m_repoFolders.cend() ? std::nullopt : std::optional(*it);
}

// Can answer for a repository the last discovery did not find, since the remembered logins outlive
// it.
std::optional<QString> GitHubLogins::login(const QString& repo) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_repoLogin.constFind(repo);
    return it == m_repoLogin.cend() ? std::nullopt : std::optional(*it);
}

QHash<QString, QString> GitHubLogins::repoGitDirs() const
{
    QMutexLocker lock(&m_lock);
    return m_repoGitDirs;
}

std::optional<QString> GitHubLogins::discoveryError() const
{
    QMutexLocker lock(&m_lock);
    return m_discoveryError;
}

void GitHubLogins::setLogin(const QString& repo, const QString& login)
{
    QMutexLocker lock(&m_lock);
    m_repoLogin.insert(repo, login);
}

// The two locks are taken one after the other, never nested: the logins are copied under m_lock,
// which is free again before the settings are touched, so lookups on the main thread do not wait
// for the settings.
void GitHubLogins::storeRepoLogins()
{
    QVariantMap stored;
    {
        QMutexLocker lock(&m_lock);
        for (auto it = m_repoLogin.cbegin(); it != m_repoLogin.cend(); ++it)
            stored.insert(it.key(), it.value());
    }
    QMutexLocker lent(&m_lentLock);
    if (m_detached)
        return;
    // Nothing learnt and nothing stored: a first run without repositories
    // writes no settings file.
    const QVariant before = repoLogins.read(*m_config.defaults);
    // An unchanged map is not written again. A stored value the constructor refused differs from
    // the copy and is replaced, even by an empty map.
    if (before != QVariant(stored) && !(stored.isEmpty() && !before.isValid()))
        repoLogins.write(*m_config.defaults, stored);
}

// MARK: Accounts

QList<GitHubLogins::Account> GitHubLogins::loadAccounts() const
{
    // Only a regular file: a FIFO put there would hold the poll forever.
    const auto hosts = RegularFile::read(m_config.hostsFile, 1024 * 1024);
    if (!hosts)
        return {};
    const QString text = QString::fromUtf8(*hosts);
    // Signed in to nothing: gh is not run.
    if (GhHosts::logins(text, m_config.host).isEmpty() && !GhHosts::activeLogin(text, m_config.host))
        return {};
    const auto gh = m_config.tools->gh();
    if (!gh)
        return {};
    QList<Account> accounts;
    // A gh before 2.40 prints only the host's one account, with --hostname alone.
    for (const QString& login : GhHosts::readableLogins(text, m_config.host, *gh)) {
        const auto out = ProcessRunner::run(gh->path, GhHosts::tokenArguments(*gh, m_config.host, login),
            kLoginsToolTimeout, false, {}, kLoginsToolOutput);
        // The trim removes the line break after the token, which the check below would refuse. A
        // failed run or unusable token drops this account only; the others are still loaded.
        const QString token = out.status == 0 ? out.text.trimmed() : QString();
        if (loginsIsUsableToken(token))
            accounts.append({login, token});
    }
    return accounts;
}

// MARK: Repositories

std::optional<QString> GitHubLogins::parseRemote(const QString& url, const QStringList& hosts)
{
    const auto host = loginsRemoteHost(url);
    if (!host)
        return std::nullopt;
    // Whole host names are compared, ignoring case, so a name that merely ends in a known host
    // does not match.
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

// An empty result stands for no git, a failed command and empty output alike. githubRepo() and
// gitCommonDir() both turn it into none.
QString GitHubLogins::gitOutput(const QString& folder, const QStringList& args) const
{
    const auto git = m_config.tools->find(QStringLiteral("git"));
    if (!git)
        return {};
    const auto out = ProcessRunner::run(
        *git, QStringList {QStringLiteral("-C"), folder} + args, kLoginsToolTimeout, false, {}, kLoginsToolOutput);
    return out.status == 0 ? out.text.trimmed() : QString();
}

std::optional<QString> GitHubLogins::githubRepo(const QString& folder) const
{
    return parseRemote(
        gitOutput(folder, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}),
        m_config.remoteHosts);
}

// Worktrees of one clone share this directory, so they resolve to the same key in m_repoGitDirs.
std::optional<QString> GitHubLogins::gitCommonDir(const QString& folder) const
{
    const QString dir = gitOutput(folder,
        {QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"), QStringLiteral("--git-common-dir")});
    if (dir.isEmpty())
        return std::nullopt;
    // canonicalFilePath() is empty when the path does not exist, which becomes none below.
    const QString resolved = QFileInfo(dir).canonicalFilePath();
    return resolved.isEmpty() ? std::nullopt : std::optional(resolved);
}

// The slow tool runs fill local variables, and m_lock is taken only to publish them together, so
// lookups keep answering from the last discovery meanwhile. m_repoLogin is left alone, which keeps
// logins set during the run.
void GitHubLogins::discover()
{
    const QList<Account> accounts = loadAccounts();
    QStringList repos;
    QHash<QString, QString> folders;
    QHash<QString, QString> gitDirs;
    QStringList recent;
    {
        // Held just while the folder list is fetched, so detach() does not have to wait for the
        // git runs below.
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
        // The first folder of a repository becomes its folder. A second clone adds no repository
        // but still adds its git directory: two clones give one entry in repos and two in gitDirs.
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
    // Also set when gh is not found or no token was usable, as loadAccounts() returns an empty
    // list for those too.
    m_discoveryError = accounts.isEmpty() ? std::optional(kLoginsSignIn) : std::nullopt;
}

// Only scheme, host and port come from the API URL; its path is dropped. With the host
// "api.github.com", "owner/tool" gives "github.com/owner/tool.git" over https.
QUrl GitHubConfig::cloneURL(const QUrl& api, const QString& repo)
{
    // api.github.com serves github.com; an Enterprise API lives on its own host.
    QUrl url;
    url.setScheme(api.scheme() == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("https"));
    QString host = api.host();
    if (host.startsWith(QLatin1String("api.")))
        host = host.mid(4);
    url.setHost(host);
    // port() is -1 when the API URL names none, and setting -1 leaves the port out here too.
    url.setPort(api.port());
    url.setPath(QLatin1Char('/') + repo + QStringLiteral(".git"));
    return url;
}

QUrl GitHubConfig::graphQLEndpoint(const QUrl& api)
{
    QUrl url = api;
    QString path = api.path();
    // Only "/v3" is cut: "/api/v3" becomes "/api/graphql", while an empty path becomes "/graphql".
    if (path.endsWith(QLatin1String("/api/v3")))
        path.chop(3);
    url.setPath(path + QStringLiteral("/graphql"));
    return url;
}

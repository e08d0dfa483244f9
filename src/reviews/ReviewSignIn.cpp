#include "reviews/ReviewSignIn.h"

#include "platform/ChildProcess.h"
#include "platform/RegularFile.h"
#include "reviews/Logging.h"
#include "sessions/ClaudeProfiles.h"
#include "terminals/LaunchHosts.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Claude signs in with these before the file, inside the sandbox too.
bool signsInFromEnvironment(const QMap<QString, QString>& environment)
{
    for (const char* name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"})
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return true;
    return false;
}

QString credentialsFile(const ReviewConfig::Account& account)
{
    return account.folder + QStringLiteral("/.credentials.json");
}

// What the account's file asks for now, for a run that starts now.
ReviewSignIn::Need needNow(const ReviewSignIn::Run& run)
{
    const auto bytes = RegularFile::read(credentialsFile(run.account), ReviewConfig::kMaxCredentials);
    if (!bytes)
        return ReviewSignIn::Need::nothing;
    return ReviewSignIn::need(*bytes, run.nowMs() + run.lastsMs + ReviewSignIn::kMarginMs);
}

const char* endName(ChildProcess::Result::End end)
{
    using End = ChildProcess::Result::End;
    switch (end) {
    case End::exited:
        return "exited";
    case End::signalled:
        return "signalled";
    case End::timedOut:
        return "timed out";
    case End::stopped:
        return "stopped";
    case End::notStarted:
        return "not started";
    case End::outputTooLarge:
        return "printed too much";
    }
    return "ended";
}

} // namespace

ReviewSignIn::Need ReviewSignIn::need(const QByteArray& credentials, qint64 untilMs)
{
    const QJsonValue oauth = QJsonDocument::fromJson(credentials).object().value(QLatin1String("claudeAiOauth"));
    if (!oauth.isObject())
        return Need::nothing;
    const QJsonObject o = oauth.toObject();
    // No number: a token without an expiry (or one we cannot read), which claude does not refresh either.
    const QJsonValue expiresAt = o.value(QLatin1String("expiresAt"));
    if (!expiresAt.isDouble() || expiresAt.toDouble() > double(untilMs))
        return Need::nothing;
    const QJsonValue refreshToken = o.value(QLatin1String("refreshToken"));
    return refreshToken.isString() && !refreshToken.toString().isEmpty() ? Need::refresh : Need::signIn;
}

QStringList ReviewSignIn::arguments()
{
    // claude refreshes a token that runs out as it starts; "/cost" it answers
    // itself, with no model call. Nothing of the user's hooks or MCP servers
    // runs, no tool is offered, and the session is not kept.
    return {QStringLiteral("-p"), QStringLiteral("/cost"), QStringLiteral("--settings"),
        QStringLiteral("{\"disableAllHooks\":true}"), QStringLiteral("--strict-mcp-config"), QStringLiteral("--tools"),
        QString(), QStringLiteral("--no-session-persistence")};
}

QString ReviewSignIn::failure(const ReviewConfig::Account& account)
{
    if (const auto configDir = ClaudeHooks::configDirVariable(account.folder))
        return QStringLiteral("Claude's sign-in for ") + *configDir
            + QStringLiteral(" has run out and couldn't be refreshed: run CLAUDE_CONFIG_DIR=")
            + LaunchHosts::shellQuoted(*configDir) + QStringLiteral(" claude once in a terminal");
    return QStringLiteral("Claude's sign-in has run out and couldn't be refreshed: run claude once in a terminal");
}

std::optional<QString> ReviewSignIn::ensure(const Run& run)
{
    if (signsInFromEnvironment(run.environment) || needNow(run) == Need::nothing)
        return std::nullopt;
    const QString canonical = QFileInfo(run.account.folder).canonicalFilePath();
    const auto lock = lockFor(canonical.isEmpty() ? QDir::cleanPath(run.account.folder) : canonical);
    QMutexLocker locked(lock.get());
    // Another review of the account may have refreshed it meanwhile.
    const Need need = needNow(run);
    if (need == Need::nothing)
        return std::nullopt;
    if (need == Need::signIn)
        return failure(run.account);

    if (!QDir().mkdir(run.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcReview, "sign-in refresh: couldn't create %s", qUtf8Printable(run.folder));
        return failure(run.account);
    }
    qCInfo(lcReview, "refreshing the Claude sign-in in %s before a review", qUtf8Printable(run.account.folder));
    ChildProcess::Spec spec;
    spec.program = run.claude;
    spec.arguments = arguments();
    spec.environment.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    if (const auto configDir = ClaudeHooks::configDirVariable(run.account.folder))
        spec.environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), *configDir);
    spec.workingDirectory = run.folder;
    spec.timeoutMs = kTimeoutMs;
    spec.captureErrors = true;
    spec.maxOutput = 64 * 1024;
    spec.endDescendants = true;
    // Never stopped with the review: halfway, claude may have spent the refresh
    // token before it wrote the one that replaces it.
    const ChildProcess::Result r = ChildProcess::run(spec);
    if (needNow(run) == Need::nothing)
        return std::nullopt;
    qCWarning(lcReview, "sign-in refresh: the sign-in in %s still runs out (claude %s, %d%s%s)",
        qUtf8Printable(run.account.folder), endName(r.end), r.code, r.error.isEmpty() ? "" : ": ",
        qUtf8Printable(r.error));
    return failure(run.account);
}

std::shared_ptr<QMutex> ReviewSignIn::lockFor(const QString& account)
{
    QMutexLocker locked(&m_lock);
    auto& lock = m_accounts[account];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

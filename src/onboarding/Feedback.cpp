/*
 * Turns a message and some facts about the machine into either a JSON request or a mail link. The
 * details map is built once from files and the detected tools, then passed to body for the service
 * or to emailURL for the mail program. endpoint and mailbox check the configured addresses and
 * give an invalid or empty result for unusable ones, which callers test before offering that way.
 * send wraps the blocking sendNow in a background task; in both, an empty optional means success
 * and a text is the error to show.
 */
#include "onboarding/Feedback.h"

#include "onboarding/Logging.h"
#include "platform/Dispatch.h"
#include "platform/HttpClient.h"
#include "platform/RegularFile.h"
#include "platform/Workspace.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

namespace Feedback {

namespace {

const QString kPath = QStringLiteral("/api/feedback");
const QString kNothingFound = QStringLiteral("None found");
// The middle dot with a blank on each side.
const QString kDot = QStringLiteral(" \u00B7 ");

} // namespace

// The order matters: the form lays out its segments by this list and finds a kind's button by its
// index here.
QList<Kind> allKinds()
{
    return {Kind::bug, Kind::idea, Kind::need};
}

QString code(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("bug");
    case Kind::idea:
        return QStringLiteral("idea");
    case Kind::need:
        return QStringLiteral("need");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return {};
}

std::optional<Kind> kindFromCode(const QString& text)
{
    for (Kind kind : allKinds()) {
        // The match is exact, so "bug" is found while "Bug" or " bug" gives none.
        if (code(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QString title(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("Something's wrong");
    case Kind::idea:
        return QStringLiteral("An idea");
    case Kind::need:
        return QStringLiteral("Something I need");
    }
    return {};
}

QString prompt(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("What happened, and what did you expect?");
    case Kind::idea:
        return QStringLiteral("What would make Quorbel better for you?");
    case Kind::need:
        return QStringLiteral("What should the notch show you next? An agent, GitLab, deploys, your own tool…");
    }
    return {};
}

QUrl endpoint(const Config& config)
{
    if (config.serviceAddress.trimmed().isEmpty())
        return {};
    const QUrl base(config.serviceAddress.trimmed(), QUrl::StrictMode);
    // A query or fragment would end up behind the appended path, and a user name or password has
    // no place in the address, so any of them makes the whole address unusable.
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment())
        return {};
    const bool https = base.scheme() == QLatin1String("https");
    const bool loopback
        = config.allowLoopbackHttp && base.scheme() == QLatin1String("http") && QHostAddress(base.host()).isLoopback();
    if (!https && !loopback)
        return {};
    QUrl url = base;
    QString path = base.path();
    // Trailing slashes go first so the join has exactly one: "/base//" becomes "/base" and then
    // "/base/api/feedback", and a bare "/" becomes just "/api/feedback".
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + kPath);
    return url;
}

QString mailbox(const Config& config)
{
    // It goes into a link: nothing that could start another part of it.
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$)"));
    const QString address = config.mailbox.trimmed();
    // The pattern is anchored at both ends and wants at least one dot in the host, so a bare
    // machine name is refused. Characters such as "?", "&" and "%" fail too, which emailURL relies
    // on because it inserts the mailbox unencoded.
    return plain.match(address).hasMatch() ? address : QString();
}

bool isOffered(const Config& config)
{
    return endpoint(config).isValid() || !mailbox(config).isEmpty();
}

std::optional<QString> prettyName(const QByteArray& osRelease)
{
    for (const QByteArray& raw : osRelease.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
            continue;
        // 12 is the length of "PRETTY_NAME=", so the rest of the line is the value, quotes
        // included.
        QString value = line.mid(12);
        // Shell-style quoting: "..." with backslash escapes, or '...'.
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
            const QString inner = value.mid(1, value.size() - 2);
            value.clear();
            // A backslash is skipped and the character after it is taken as it is: My \"OS\" 1
            // becomes My "OS" 1. A lone backslash at the very end has nothing to escape and is
            // kept.
            for (qsizetype i = 0; i < inner.size(); ++i) {
                if (inner[i] == u'\\' && i + 1 < inner.size())
                    ++i;
                value += inner[i];
            }
        } else if (value.size() >= 2 && value.front() == u'\'' && value.back() == u'\'') {
            value = value.mid(1, value.size() - 2);
        }
        // Runs of white space shrink to one blank, keeping the result on one line. If nothing is
        // left, the search goes on with later lines.
        value = value.simplified();
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

QString toolsText(const DevEnvironment& environment)
{
    QStringList tools;
    for (const DevEnvironment::Tool& agent : environment.agents) {
        // Agents without a path were not found on this machine and are left out.
        if (agent.path)
            tools << agent.name;
    }
    if (environment.gh && environment.gh->path)
        tools << (environment.ghLogins.isEmpty() ? QStringLiteral("GitHub CLI")
                                                 : QStringLiteral("GitHub CLI (signed in)"));
    tools << environment.terminals;
    return tools.isEmpty() ? kNothingFound : tools.join(QStringLiteral(", "));
}

// The keys are fixed names that body sends and setupLine and emailURL look up, so a renamed key
// has to change in all of them. A file that yields nothing falls back to a general word, so each
// key always has a value.
Details details(const DevEnvironment& environment, const QString& version, const SystemFacts& facts)
{
    Details d;
    d.insert(QStringLiteral("version"), version);
    const auto os = prettyName(RegularFile::read(facts.osRelease, 64 * 1024).value_or(QByteArray()));
    d.insert(QStringLiteral("macos"), os.value_or(QStringLiteral("Linux")));
    // sysfs answers with one line; a machine without DMI (most ARM boards) has none.
    const QString model
        = QString::fromUtf8(RegularFile::read(facts.productName, 4096).value_or(QByteArray())).simplified();
    const QString arch = facts.architecture.isEmpty() ? QSysInfo::currentCpuArchitecture() : facts.architecture;
    d.insert(
        QStringLiteral("mac"), (model.isEmpty() ? QStringLiteral("Computer") : model) + QStringLiteral(", ") + arch);
    d.insert(QStringLiteral("tools"), toolsText(environment));
    return d;
}

QString setupLine(const Details& details)
{
    // With no os-release name and no model this reads, for version 1.2 on x86_64, "1.2 · Linux ·
    // Computer, x86_64".
    return details.value(QStringLiteral("version")) + kDot + details.value(QStringLiteral("macos")) + kDot
        + details.value(QStringLiteral("mac"));
}

QByteArray body(Kind kind, const QString& message, const QString& email, const Details& details)
{
    QJsonObject facts;
    for (auto it = details.cbegin(); it != details.cend(); ++it)
        facts.insert(it.key(), it.value());
    const QJsonObject root {
        {QStringLiteral("kind"), code(kind)},
        {QStringLiteral("message"), message},
        {QStringLiteral("email"), email},
        {QStringLiteral("details"), facts},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString refusal(const QByteArray& replyBody)
{
    const QJsonDocument doc = QJsonDocument::fromJson(replyBody);
    // A reply that isn't a JSON object, such as an HTML error page or an empty body, leaves the
    // value null and ends in the general message below.
    const QJsonValue error = doc.isObject() ? doc.object().value(QStringLiteral("error")) : QJsonValue();
    if (error.isString() && !error.toString().trimmed().isEmpty())
        return error.toString();
    return QStringLiteral("Couldn't send right now.");
}

std::optional<QString> sendNow(
    const Config& config, Kind kind, const QString& message, const QString& email, const Details& details)
{
    const QUrl url = endpoint(config);
    // Checked here too, so a caller that skipped isOffered gets a readable error and no request is
    // made.
    if (!url.isValid())
        return QStringLiteral("This build of Quorbel has no feedback service.");
    HttpClient::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body(kind, message, email, details);
    request.timeoutMs = config.timeoutMs;
    // The reply's body matters only for its "error" text.
    request.maxBytes = 64 * 1024;
    const HttpClient::Response response = HttpClient(config.timeoutMs).send(request);
    // No answer at all, as opposed to a refusal, so the client's own error text is passed on.
    if (!response.hasAnswer())
        return response.error;
    // Only 200 counts as taken; another success status such as 204 is reported as a refusal.
    if (response.status == 200)
        return std::nullopt;
    qCInfo(lcOnboarding, "feedback refused with status %d", response.status);
    return refusal(response.body);
}

void send(const Config& config, Kind kind, const QString& message, const QString& email, const Details& details,
    QObject* context, Done done)
{
    // The lambda captures copies of all five values, because the references passed in may be gone
    // by the time the task runs.
    Dispatch::then(
        Dispatch::run(Dispatch::userInitiated(), [=] { return sendNow(config, kind, message, email, details); }),
        context, std::move(done));
}

bool handToMailProgram(Workspace& workspace, const QUrl& link)
{
    return workspace.canOpenAppLink(link) && workspace.openAppLink(link);
}

QString percentEncoded(const QString& text)
{
    QString out;
    // Works on UTF-8 bytes, so a character outside ASCII gives several groups: "é" is C3 A9 and
    // becomes "%C3%A9", while "a b" becomes "a%20b". In the pattern "%%1" the first percent sign
    // is kept and "%1" is replaced by two hex digits.
    for (const char byte : text.toUtf8()) {
        // Plain char may be signed, and a byte above 7F would then widen to a huge number instead
        // of two hex digits.
        const auto c = static_cast<unsigned char>(byte);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QUrl emailURL(const QString& mailbox, const QString& message, const Details& details)
{
    const QString text = message + QStringLiteral("\n\n---\nQuorbel ") + setupLine(details)
        + QStringLiteral("\nTools: ") + details.value(QStringLiteral("tools"));
    // Subject and body are encoded separately, so a "&" or "#" in the message can't end the body
    // early. The finished link is pure ASCII given a mailbox checked by mailbox(), so toLatin1
    // loses nothing, and fromEncoded takes the percent groups as already encoded.
    const QString link = QStringLiteral("mailto:") + mailbox + QStringLiteral("?subject=")
        + percentEncoded(QStringLiteral("Quorbel feedback")) + QStringLiteral("&body=") + percentEncoded(text);
    return QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
}

} // namespace Feedback

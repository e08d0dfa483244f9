#include "terminals/GhHosts.h"

#include "terminals/LaunchHosts.h"

namespace {

QString ghHostsTrimmed(const QString& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && (s.at(from) == u' ' || s.at(from) == u'\t'))
        ++from;
    while (to > from && (s.at(to - 1) == u' ' || s.at(to - 1) == u'\t'))
        --to;
    return s.mid(from, to - from);
}

} // namespace

QString GhHosts::standardFile(const ProgramEnvironment& environment)
{
    const QString configDir = environment.variable(QStringLiteral("GH_CONFIG_DIR"));
    if (!configDir.isEmpty())
        return configDir + QStringLiteral("/hosts.yml");
    return environment.configHome + QStringLiteral("/gh/hosts.yml");
}

QStringList GhHosts::logins(const QString& hostsText, const QString& host)
{
    // Pass 1: the "users:" block (indent 4) inside the host's block (indent 0),
    // one login per line at indent 8.
    const QString hostLine = host + QLatin1Char(':');
    QStringList logins;
    bool inHost = false;
    bool inUsers = false;
    for (const QString& line : hostsText.split(u'\n')) {
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == u' ')
            ++indent;
        const QString content = ghHostsTrimmed(line);
        if (indent == 0) {
            inHost = content == hostLine;
            inUsers = false;
        } else if (!inHost) {
            continue;
        } else if (indent == 4) {
            inUsers = content == QLatin1String("users:");
        } else if (inUsers && indent == 8 && content.endsWith(u':')) {
            logins.append(content.chopped(1));
        }
    }
    if (!logins.isEmpty())
        return logins;

    // Pass 2: older files name one login on a "user:" line.
    for (const QString& line : hostsText.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("user:")) || line.contains(QLatin1String("users:")))
            continue;
        const QStringList pieces = line.split(u':', Qt::SkipEmptyParts);
        const QString login = pieces.isEmpty() ? QString() : ghHostsTrimmed(pieces.last());
        return login.isEmpty() ? QStringList {} : QStringList {login};
    }
    return {};
}

QString GhHosts::tokenText(const QString& login, const QString& host)
{
    return QStringLiteral("GH_TOKEN=\"$(gh auth token --hostname ") + host + QStringLiteral(" --user ")
        + LaunchHosts::shellQuoted(login) + QStringLiteral(" 2>/dev/null)\"");
}

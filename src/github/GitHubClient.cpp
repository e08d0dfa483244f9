#include "github/GitHubClient.h"

namespace {

QString trimSpacesAndTabs(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && (s.at(begin) == u' ' || s.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (s.at(end - 1) == u' ' || s.at(end - 1) == u'\t'))
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

QString GitHubClient::hostName()
{
    return QStringLiteral("github.com");
}

QStringList GitHubClient::parseLogins(const QString& hostsText)
{
    // Pass 1: the "users:" block (indent 4) inside the host's block (indent 0),
    // one login per line at indent 8.
    const QString hostLine = hostName() + QLatin1Char(':');
    QStringList logins;
    bool inHost = false;
    bool inUsers = false;
    for (const QString& line : hostsText.split(u'\n')) {
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == u' ')
            ++indent;
        const QString content = trimSpacesAndTabs(line);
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
        const QString login = pieces.isEmpty() ? QString() : trimSpacesAndTabs(pieces.last());
        return login.isEmpty() ? QStringList {} : QStringList {login};
    }
    return {};
}

/*
 * Checks repository names piece by piece; the split keeps empty pieces, so "a/", "/b" and "a/b/c"
 * are all refused.
 */
#include "github/RepoName.h"

#include <QRegularExpression>
#include <QStringList>

bool isRepoPart(const QString& part)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return part != QLatin1String(".") && part != QLatin1String("..") && allowed.match(part).hasMatch();
}

bool isRepoName(const QString& repo)
{
    const QStringList parts = repo.split(u'/');
    return parts.size() == 2 && isRepoPart(parts[0]) && isRepoPart(parts[1]);
}

#pragma once

#include <QString>
#include <QStringView>

// A part of owner/name: letters, digits, "_", "." and "-", not "." or "..".
bool isRepoPart(const QString& part);
// owner/name, both parts plain: safe as a path piece and a git argument.
bool isRepoName(const QString& repo);

// The short name of a repository: the last non-empty "/"-separated piece of
// owner/name, or the whole text when it has none.
inline QString repoShortName(const QString& repo)
{
    qsizetype end = repo.size();
    while (end > 0) {
        while (end > 0 && repo.at(end - 1) == u'/')
            --end;
        qsizetype begin = end;
        while (begin > 0 && repo.at(begin - 1) != u'/')
            --begin;
        if (begin < end)
            return repo.mid(begin, end - begin);
    }
    return repo;
}

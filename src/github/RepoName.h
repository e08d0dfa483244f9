#pragma once

#include <QString>
#include <QStringView>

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

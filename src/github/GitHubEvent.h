#pragma once

#include "github/CodeHost.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// One change on GitHub worth telling the user.
struct GitHubEvent
{
    enum class Kind {
        checksPassed,
        checksFailed,
        approved,
        changesRequested,
        reviewed,
        reviewRequested,
        conflicts,
        merged,
        closed,
        pushPassed,
        pushFailed,
    };

    // Ordered: good < neutral < warning < bad.
    enum class Tone { good = 0, neutral = 1, warning = 2, bad = 3 };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::checksPassed;
    QString subject;
    QString context; // repository name, " · ", branch
    QUrl url;
    QDateTime date;
    CodeHost host = CodeHost::github;
    QString repo; // owner/name
    QString branch;
    std::optional<QString> by;

    // Equality is identity: two events built from the same change differ.
    bool operator==(const GitHubEvent& o) const { return id == o.id; }

    static Tone tone(Kind kind);
    static std::optional<Tone> toneFromRaw(int raw);
    // The CI tab's kinds (pushes); every other kind belongs to the PRs tab.
    static bool isPushKind(Kind kind) { return kind == Kind::pushPassed || kind == Kind::pushFailed; }

    Tone tone() const { return tone(kind); }
    QString headline() const;
    QString shortContext() const;
    QString repoName() const;
};

#pragma once

#include "github/PullRequest.h"
#include "sessions/CodeHost.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QList>
#include <QSet>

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

    // The events between two snapshots of one pull request (`from` earlier, `to`
    // current); `me` are the user's logins, `at` the poll's time.
    static QList<GitHubEvent> changes(
        const PullRequest& from, const PullRequest& to, const QSet<QString>& me, const QDateTime& at);
    // A review request for the user on someone else's pull request; `before` is
    // its record in the previous snapshot, if it was there.
    static std::optional<GitHubEvent> reviewRequest(
        const PullRequest& on, const PullRequest* before, const QDateTime& at);
    // An event about a pull request, its fields taken from the record.
    static GitHubEvent about(const PullRequest& pr, Kind kind, const QDateTime& at, std::optional<QString> by = {});

    Tone tone() const { return tone(kind); }
    QString headline() const;
    QString shortContext() const;
    QString repoName() const;
};

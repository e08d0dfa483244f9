#pragma once

#include "sessions/CodeHost.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One GitHub Actions workflow run (GitHubActions::Run).
struct GitHubRun
{
    qint64 id = 0;
    QString repo; // owner/name
    QString workflow;
    QString title;
    QString branch;
    // GitHub's run status; only completed is told apart from the rest.
    enum class Status { queued, inProgress, waiting, requested, pending, completed, other };
    // GitHub's conclusion of a completed run.
    enum class Conclusion {
        success,
        failure,
        neutral,
        cancelled,
        skipped,
        timedOut,
        actionRequired,
        startupFailure,
        stale,
        other,
    };

    Status status = Status::completed;
    std::optional<Conclusion> conclusion;
    QUrl url;
    QDateTime created;
    QDateTime updated;
    QString actor;
    QString headSHA;
    CodeHost host = CodeHost::github;

    bool operator==(const GitHubRun&) const = default;

    QString repoName() const;
    bool isCompleted() const { return status == Status::completed; }
    // failure, timed out, action required or startup failure.
    bool isFailure() const;

    // GitHub's spelling ("in_progress", "timed_out", ...); another word is `other`.
    static Status statusFrom(QStringView text);
    static Conclusion conclusionFrom(QStringView text);
};

// The runs of one commit in one repository (GitHubActions::Push).
struct GitHubPush
{
    enum class Outcome { running, passed, failed, cancelled };

    QString id; // repo + "@" + headSHA
    QList<GitHubRun> runs; // never empty; ordered by workflow name

    bool operator==(const GitHubPush&) const = default;

    QList<GitHubRun> failed() const;
    bool isActive() const;
    QDateTime created() const;
    // The first failed run's page, else the "CI" run's, else the first run's.
    QUrl url() const;
    Outcome outcome() const;
};

// One repository's filter chip in the PRs and CI tabs (GitHubActions::RepoChip).
struct GitHubRepoChip
{
    QString repo; // owner/name; the chip's identity
    QString name; // short name
    int count = 0;
    bool hasTrouble = false;

    bool operator==(const GitHubRepoChip&) const = default;
};

#pragma once

#include <QString>

#include <optional>

// One open pull request of the user's accounts.
struct PullRequest
{
    QString id;
    QString repo; // owner/name
    int number = 0;
    QString title;
    QString branch;
    // The status-check rollup as GitHub reports it; "PENDING" and "EXPECTED" mean running.
    std::optional<QString> checks;

    bool operator==(const PullRequest&) const = default;
};

#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The reviewer-profile editor window ("Review Profiles"); one per process.
class ReviewProfilesWindow final
{
public:
    struct RepoFolder
    {
        QString repo; // owner/name
        std::optional<QString> folder;
        bool operator==(const RepoFolder&) const = default;
    };

    static ReviewProfilesWindow& shared();

    // The repositories the user works on, offered when the editor is built.
    std::function<QList<RepoFolder>()> repoSource = [] { return QList<RepoFolder> {}; };

    // Brings the editor to the front, selecting the given profile.
    void show(const std::optional<QString>& selecting = std::nullopt);

private:
    ReviewProfilesWindow() = default;
};

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What is installed that the application can work with.
struct DevEnvironment
{
    struct Tool
    {
        QString id;
        QString name;
        // An absolute path, or "Codex app"; none when not found.
        std::optional<QString> path;
        bool supported = false;
        bool operator==(const Tool&) const = default;
    };

    QList<Tool> agents; // one per agent catalogue row, in its order
    QStringList claudeProfiles; // "default" for ".claude", else the label
    std::optional<Tool> gh; // none only before the first detection
    // That gh's `gh auth token` takes --user (GitHub CLI 2.40 and later).
    bool ghKnowsUser = false;
    QStringList ghLogins;
    bool hasHomebrew = false;
    bool hasApt = false; // apt-get installs packages here (Debian, Ubuntu)
    // Who may run it: the user is root, or sudo is there to ask.
    bool isRoot = false;
    bool hasSudo = false;
    QStringList terminals; // titles of the installed terminal hosts
    bool operator==(const DevEnvironment&) const = default;

    // Claude Code's program, when it was found at an absolute path (what
    // briefs and reviews run).
    std::optional<QString> claudeProgram() const
    {
        for (const Tool& tool : agents) {
            if (tool.id == QLatin1String("claude"))
                return tool.path && tool.path->startsWith(u'/') ? tool.path : std::nullopt;
        }
        return std::nullopt;
    }

    // Claude Code's program was found.
    bool hasClaude() const
    {
        for (const Tool& tool : agents) {
            if (tool.id == QLatin1String("claude") && tool.path)
                return true;
        }
        return false;
    }
};

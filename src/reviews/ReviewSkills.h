#pragma once

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <utility>

// The Claude Code skills a reviewer profile can name: the user's own in each
// account's "skills" folder and those kept in a clone's ".claude/skills".
// Stateless; callable from any thread; reads the file system synchronously.
namespace ReviewSkills {

struct Skill
{
    QString name; // its identity
    QString description;
    QString source; // "Yours", or the repository's short name
    bool operator==(const Skill&) const = default;
};

// The Claude Code folder of an account (a folder name in the home folder); the
// default account's folder when none.
QString configDir(const std::optional<QString>& account, const QProcessEnvironment& environment, const QString& home);
// CLAUDE_CONFIG_DIR when set and not empty, else home/.claude.
QString configDir(const QProcessEnvironment& environment, const QString& home);

// The default account (none) first, then every other profile folder's name.
QList<std::optional<QString>> accounts(const QString& home);
// The skills of each (distinct) account.
QMap<std::optional<QString>, QList<Skill>> personal(
    const QList<std::optional<QString>>& accounts, const QProcessEnvironment& environment, const QString& home);
// The skills of each (repository, clone folder) pair, in order.
QList<Skill> inRepos(const QList<std::pair<QString, QString>>& repos);
// The skills of one skills folder: each entry with a readable SKILL.md, by name.
QList<Skill> list(const QString& dir, const QString& source);
// The text without spaces and tabs (of any script) at its ends; line breaks stay.
QString trimBlanks(const QString& text);
// The "key: value" lines between a leading "---" line and the next one.
QMap<QString, QString> frontmatter(const QString& text);

} // namespace ReviewSkills

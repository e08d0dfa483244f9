/*
 * Finds skills by reading the SKILL.md inside each entry of a skills folder and turning its
 * leading "key: value" block into Skill values. The functions for accounts and for clones only
 * work out which folder to look in and which source to tag. Both then hand over to list(), which
 * passes each file's text to frontmatter(). A file that can't be read, is too large or isn't valid
 * UTF-8 is left out silently, so callers see a shorter list and no error.
 */
#include "reviews/ReviewSkills.h"

#include "platform/RegularFile.h"
#include "sessions/ClaudeProfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace ReviewSkills {
namespace {

// A SKILL.md is a short text: anything larger is no skill description.
constexpr qint64 kMaxSkillFile = 1 << 20;

QString joined(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool isBlank(QChar c)
{
    // A tab is a control character, outside Separator_Space, so it is tested by itself. A carriage
    // return matches neither test, which is why frontmatter() chops it before trimming.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString configDir(const std::optional<QString>& account, const QProcessEnvironment& environment, const QString& home)
{
    // A named account ignores CLAUDE_CONFIG_DIR; the variable counts only for the default account.
    if (account)
        return joined(home, *account);
    return configDir(environment, home);
}

QString configDir(const QProcessEnvironment& environment, const QString& home)
{
    const QString set = environment.value(QStringLiteral("CLAUDE_CONFIG_DIR"));
    if (!set.isEmpty())
        return set;
    return joined(home, QStringLiteral(".claude"));
}

QList<std::optional<QString>> accounts(const QString& home)
{
    QList<std::optional<QString>> out {std::nullopt};
    for (const QString& dir : ClaudeHooks::configDirs(home)) {
        const QString name = QFileInfo(dir).fileName();
        // The default account already stands first as the empty optional, so its folder name is
        // not added again.
        if (name != QLatin1String(".claude"))
            out.append(name);
    }
    return out;
}

QMap<std::optional<QString>, QList<Skill>> personal(
    const QList<std::optional<QString>>& accounts, const QProcessEnvironment& environment, const QString& home)
{
    QMap<std::optional<QString>, QList<Skill>> out;
    for (const auto& account : accounts)
        out.insert(account,
            list(joined(configDir(account, environment, home), QStringLiteral("skills")), QStringLiteral("Yours")));
    return out;
}

QList<Skill> inRepos(const QList<std::pair<QString, QString>>& repos)
{
    QList<Skill> out;
    for (const auto& [repo, folder] : repos) {
        const QStringList parts = repo.split(u'/', Qt::SkipEmptyParts);
        // "owner/tools" gives "tools". A text with no parts, empty or only slashes, is kept as it
        // is.
        const QString source = parts.isEmpty() ? repo : parts.last();
        out += list(joined(folder, QStringLiteral(".claude/skills")), source);
    }
    return out;
}

QList<Skill> list(const QString& dir, const QString& source)
{
    QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Ordered by entry name, even where the frontmatter gives the skill another name.
    std::sort(entries.begin(), entries.end());
    QList<Skill> out;
    for (const QString& entry : entries) {
        // A regular file only: a FIFO or a device named SKILL.md would block the read.
        const auto bytes = RegularFile::read(joined(joined(dir, entry), QStringLiteral("SKILL.md")), kMaxSkillFile);
        if (!bytes)
            continue;
        // Stateless makes a sequence cut off at the end of the file count as an error too.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(*bytes);
        if (utf8.hasError())
            continue;
        const QMap<QString, QString> fields = frontmatter(text);
        // frontmatter() drops empty values, so a blank "name:" also falls back to the entry's
        // name.
        out.append({fields.value(QStringLiteral("name"), entry), fields.value(QStringLiteral("description")), source});
    }
    return out;
}

QMap<QString, QString> frontmatter(const QString& text)
{
    // CR LF ends a line too: a SKILL.md saved on Windows keeps its name.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = trimBlanks(line);
    }
    QMap<QString, QString> out;
    if (lines.size() < 2 || lines.first() != QLatin1String("---"))
        return out;
    // The search starts after the opening line; without a closing one nothing is read as a field.
    const qsizetype close = lines.indexOf(QStringLiteral("---"), 1);
    if (close < 0)
        return out;
    for (qsizetype i = 1; i < close; ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = trimBlanks(line.left(colon));
        QString value = trimBlanks(line.mid(colon + 1));
        // The size check keeps a lone quote from matching itself as both ends.
        if (value.size() >= 2 && value.front() == value.back() && (value.front() == u'"' || value.front() == u'\''))
            value = value.mid(1, value.size() - 2);
        // A repeated key keeps its last non-empty value.
        if (!key.isEmpty() && !value.isEmpty())
            out.insert(key, value);
    }
    return out;
}

} // namespace ReviewSkills

// Reviewer profiles, their defaults per repository, and the skills they name.
#include "reviews/ReviewProfiles.h"

#include "platform/UserDefaults.h"
#include "reviews/ReviewSkills.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fields other than the id and name keep the defaults of the type, so two profiles built here
// differ in no more than what a test passes.
ReviewProfile profile(const QString& id, const QString& name = QStringLiteral("Reviewer"))
{
    ReviewProfile p;
    p.id = id;
    p.name = name;
    return p;
}

// The id goes into the text unescaped, so pass only ids that need no JSON escaping. There is no
// account key, and the entry still loads, so an account is optional while the skills list is not
// (see the broken entries below).
QByteArray profileJson(const QString& id)
{
    return "{\"id\":\"" + id.toUtf8() + "\",\"name\":\"N\",\"instructions\":\"\",\"skills\":[],\"model\":\"sonnet\"}";
}

class ProfilesTest : public ::testing::Test
{
protected:
    ProfilesTest()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
    {
    }
    // Writes raw bytes under the key that ReviewProfiles itself uses, going round its setters, so
    // a test can plant old or broken forms. Call it before constructing the ReviewProfiles that
    // should read them.
    void store(const QByteArray& json) { defaults.set(ReviewProfiles::storedProfiles.key(), json); }
    // A missing or unparsable value comes back as an empty object. A check that a key is absent
    // therefore proves little alone; pair it with one that another key is present.
    QJsonObject stored() const
    {
        return QJsonDocument::fromJson(defaults.data(ReviewProfiles::storedProfiles.key())).object();
    }

    // Must stay declared before defaults: members are initialised in this order and the path of
    // the defaults file is taken from dir. Destruction runs in reverse, so the folder outlives the
    // store.
    QTemporaryDir dir;
    UserDefaults defaults;
};

} // namespace

TEST_F(ProfilesTest, OlderFormsLoadAndTheNextChangeWritesTheCurrentForm)
{
    // The older form has one defaultID string, and a bare string instead of a list for each
    // repository.
    store("{\"profiles\":[" + profileJson(QStringLiteral("A")) + "," + profileJson(QStringLiteral("B"))
        + "],\"defaultID\":\"A\",\"repoDefaults\":{\"acme/app\":\"B\"}}");
    ReviewProfiles profiles(defaults);
    EXPECT_EQ(profiles.profiles().size(), 2);
    EXPECT_EQ(profiles.defaultIDs(), QStringList {QStringLiteral("A")});
    EXPECT_EQ(profiles.repoDefaults().value(QStringLiteral("acme/app")), QStringList {QStringLiteral("B")});
    // Reading writes nothing.
    EXPECT_TRUE(stored().contains(QLatin1String("defaultID")));

    // Without a repository argument this changes the general defaults: B is appended to the loaded
    // A, giving A, B.
    profiles.setDefault(QStringLiteral("B"), true);
    const QJsonObject now = stored();
    EXPECT_FALSE(now.contains(QLatin1String("defaultID")));
    EXPECT_EQ(now.value(QLatin1String("defaultIDs")).toVariant().toStringList(),
        (QStringList {QStringLiteral("A"), QStringLiteral("B")}));
    // The call above did not touch this repository, yet its bare string is now a list: a change
    // rewrites the whole value, not just the part that changed.
    EXPECT_TRUE(now.value(QLatin1String("repoDefaults")).toObject().value(QLatin1String("acme/app")).isArray());
}

TEST_F(ProfilesTest, ABrokenOrForeignEntryIsSkippedAndTheOthersKept)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        int profiles;
        QStringList defaultIDs;
        QStringList appDefaults;
    };
    const QByteArray good = profileJson(QStringLiteral("A"));
    // Damage costs only the smallest part it sits in: one profile, one id (["A",3] gives A) or one
    // repository entry. Text that does not parse, or whose top level is no object, gives empty
    // lists throughout. Default ids are not checked against the profiles on loading, so A stays a
    // default even where the profiles key is missing.
    const Case cases[] = {
        {"a profile without skills",
            "{\"profiles\":[" + good
                + ",{\"id\":\"B\",\"name\":\"x\",\"instructions\":\"\","
                  "\"model\":\"sonnet\"}],\"defaultIDs\":[\"A\"]}",
            1, {QStringLiteral("A")}, {}},
        {"a profile with another model",
            "{\"profiles\":[{\"id\":\"B\",\"name\":\"x\",\"instructions\":\"\","
            "\"skills\":[],\"model\":\"haiku\"},"
                + good + "]}",
            1, {}, {}},
        {"an account that is no string",
            "{\"profiles\":[{\"id\":\"B\",\"name\":\"x\",\"instructions\":\"\","
            "\"skills\":[],\"model\":\"opus\",\"account\":7},"
                + good + "]}",
            1, {}, {}},
        {"a default id that is no string", "{\"profiles\":[" + good + "],\"defaultIDs\":[\"A\",3]}", 1,
            {QStringLiteral("A")}, {}},
        {"repository entries of both forms and a foreign one",
            "{\"profiles\":[" + good + "],\"repoDefaults\":{\"acme/app\":[\"A\"],\"acme/old\":\"A\",\"acme/x\":5}}", 1,
            {}, {QStringLiteral("A")}},
        {"no profiles key", "{\"defaultIDs\":[\"A\"]}", 0, {QStringLiteral("A")}, {}},
        {"not JSON", "{\"profiles\":[", 0, {}, {}},
        {"a JSON array", "[1,2]", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.json);
        ReviewProfiles profiles(defaults);
        EXPECT_EQ(profiles.profiles().size(), c.profiles);
        EXPECT_EQ(profiles.defaultIDs(), c.defaultIDs);
        // An absent key also reads as an empty list here, so an empty expectation does not tell a
        // missing entry from an empty one.
        EXPECT_EQ(profiles.repoDefaults().value(QStringLiteral("acme/app")), c.appDefaults);
        // Calling first() on an empty list is not allowed, hence the guard. Some cases put the bad
        // entry before the good one, which shows that loading carries on past it.
        if (c.profiles) {
            EXPECT_EQ(profiles.profiles().first().id, QStringLiteral("A"));
        }
    }
}

TEST_F(ProfilesTest, RepositoriesResolveToTheirOwnOrTheDefaultProfilesInStoredOrder)
{
    ReviewProfiles profiles(defaults);
    profiles.setProfiles({profile(QStringLiteral("A")), profile(QStringLiteral("B")), profile(QStringLiteral("C"))});
    profiles.setDefaultIDs({QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("gone")});
    // An empty list is a choice of its own, no reviewers for that repository, and differs from
    // having no entry.
    profiles.setRepoDefaults({{QStringLiteral("acme/none"), {}}, {QStringLiteral("acme/own"), {QStringLiteral("B")}}});
    const auto ids = [&](const QString& repo) {
        QStringList out;
        for (const ReviewProfile& p : profiles.profilesForRepo(repo))
            out.append(p.id);
        return out;
    };
    // With no entry the general defaults C, A, gone apply. The result follows the order of the
    // profiles, so A precedes C, and the id without a profile drops out.
    EXPECT_EQ(ids(QStringLiteral("acme/other")), (QStringList {QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(ids(QStringLiteral("acme/none")), QStringList());
    EXPECT_EQ(ids(QStringLiteral("acme/own")), QStringList {QStringLiteral("B")});
}

TEST_F(ProfilesTest, ThePerRepositoryToggle)
{
    struct Case
    {
        const char* name;
        QStringList defaultIDs;
        // Unset means that the repository has no entry and follows the general defaults; an empty
        // list means that it has chosen nobody.
        std::optional<QStringList> entry; // the repository's entry before
        bool on;
        std::optional<QStringList> expected; // its entry after; none: no entry
    };
    const QString x = QStringLiteral("X");
    const QString y = QStringLiteral("Y");
    // A toggle starts from the repository's entry or, lacking one, from the general defaults.
    // Turning X on beside default Y stores Y, X. Turning off X, the only default, must store an
    // empty list, because without an entry the repository would fall back to X again. With no
    // general defaults there is nothing to override, so no entry is made.
    const Case cases[] = {
        {"off while it is the only default: an empty entry", {x}, std::nullopt, false, QStringList()},
        {"on beside another default", {y}, std::nullopt, true, QStringList {y, x}},
        {"off with no defaults at all: nothing", {}, std::nullopt, false, std::nullopt},
        {"on drops deleted profiles", {}, QStringList {QStringLiteral("deleted"), y}, true, QStringList {y, x}},
        {"off of the last one while defaults exist", {y}, QStringList {x}, false, QStringList()},
    };
    // The cases share one store, so each ReviewProfiles may start with what the case before wrote.
    // The three setters below replace the profiles, the defaults and the repository entries in
    // full; leaving one out would let cases affect each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewProfiles profiles(defaults);
        profiles.setProfiles({profile(x), profile(y)});
        profiles.setDefaultIDs(c.defaultIDs);
        ReviewProfiles::RepoDefaults repos;
        if (c.entry)
            repos.insert(QStringLiteral("acme/app"), *c.entry);
        profiles.setRepoDefaults(repos);
        profiles.setDefault(x, c.on, QStringLiteral("acme/app"));
        const auto& after = profiles.repoDefaults();
        // Presence is checked separately because value() returns an empty list for a missing entry
        // too.
        EXPECT_EQ(after.contains(QStringLiteral("acme/app")), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(after.value(QStringLiteral("acme/app")), *c.expected);
        }
    }
}

TEST_F(ProfilesTest, EditingWritesOnlyChangesAndDeletingCleansEveryList)
{
    ReviewProfiles profiles(defaults);
    const ReviewProfile a = profiles.add();
    EXPECT_EQ(a.name, QStringLiteral("New reviewer"));
    EXPECT_EQ(a.id.size(), 36);
    EXPECT_EQ(a.id, a.id.toUpper());
    profiles.setRepo(QStringLiteral("acme/app"), a.id, true);
    // Replaces the whole map, so that the deletion below meets both an entry holding the profile
    // and an empty one.
    profiles.setRepoDefaults({{QStringLiteral("acme/app"), {a.id}}, {QStringLiteral("acme/empty"), {}}});
    profiles.setDefault(a.id, true);
    EXPECT_EQ(profiles.repos(a.id), QStringList {QStringLiteral("acme/app")});

    // With the stored value gone, its presence afterwards shows whether an update wrote anything.
    defaults.remove(ReviewProfiles::storedProfiles.key());
    profiles.update(a); // unchanged: nothing written
    EXPECT_FALSE(defaults.hasStoredValue(ReviewProfiles::storedProfiles.key()));
    ReviewProfile renamed = a;
    renamed.name = QStringLiteral("Security");
    profiles.update(renamed);
    EXPECT_EQ(profiles.profile(a.id)->name, QStringLiteral("Security"));
    EXPECT_TRUE(defaults.hasStoredValue(ReviewProfiles::storedProfiles.key()));

    // Removing the profile takes its id out of the general defaults and the repository entries
    // too. With no general default left, an empty entry means the same as no entry.
    profiles.remove(a.id);
    EXPECT_TRUE(profiles.profiles().isEmpty());
    EXPECT_TRUE(profiles.defaultIDs().isEmpty());
    EXPECT_TRUE(profiles.repoDefaults().isEmpty()); // the empty entry went too

    // A second instance reads from the store, so this shows that the removal was written and not
    // just made in memory.
    ReviewProfiles reloaded(defaults);
    EXPECT_TRUE(reloaded.profiles().isEmpty());
}

TEST(ReviewProfileTest, DisplayNames)
{
    // A name of nothing but white space counts as no name.
    EXPECT_EQ(profile(QStringLiteral("A"), QStringLiteral(" \n\t ")).displayName(), QStringLiteral("Untitled"));
    EXPECT_EQ(profile(QStringLiteral("A"), QStringLiteral("  Security \n")).displayName(), QStringLiteral("Security"));
}

TEST(ReviewSkillsTest, FrontMatter)
{
    struct Case
    {
        const char* text;
        QMap<QString, QString> fields;
    };
    // The block must open on the first line and be closed, or there are no fields. A line splits
    // at its first colon, so "description: a: b" gives "a: b". Quotes go only as a matching pair,
    // an empty value leaves its key out, and keys keep their case. Where name appears twice, the
    // result holds just the later value.
    const Case cases[] = {
        {"---\nname: lint\ndescription: \"Checks style\"\n---\nbody",
            {{QStringLiteral("name"), QStringLiteral("lint")},
                {QStringLiteral("description"), QStringLiteral("Checks style")}}},
        {"---\nname: 'mixed\"\n---\n", {{QStringLiteral("name"), QStringLiteral("'mixed\"")}}},
        {"---\nname:\ndescription: a: b\n---\n", {{QStringLiteral("description"), QStringLiteral("a: b")}}},
        {"# Heading\n---\nname: x\n---\n", {}},
        {"---\nname: unclosed\n", {}},
        {"---\r\nname: windows\r\n---\r\n", {{QStringLiteral("name"), QStringLiteral("windows")}}},
        {"  ---  \n\tname :  spaced \t\nname: later\n---", {{QStringLiteral("name"), QStringLiteral("later")}}},
        {"---\nName: case\n---", {{QStringLiteral("Name"), QStringLiteral("case")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReviewSkills::frontmatter(QString::fromUtf8(c.text)), c.fields);
    }
}

TEST(ReviewSkillsTest, SkillsOfTheAccountsAndTheClones)
{
    const QString home = TestSupport::homeDir();
    // Lays out a skill as a folder holding SKILL.md, creating missing parent folders first.
    const auto skill = [](const QString& dir, const QString& entry, const QByteArray& text) {
        QDir().mkpath(dir + QLatin1Char('/') + entry);
        TestSupport::writeFile(dir + QLatin1Char('/') + entry + QStringLiteral("/SKILL.md"), text);
    };
    const QString mine = home + QStringLiteral("/.claude/skills");
    skill(mine, QStringLiteral("b-lint"), "---\nname: lint\ndescription: Lints\n---\n");
    skill(mine, QStringLiteral("a-plain"), "no front matter\n");
    // These first two bytes can't occur in UTF-8; the skill is left out of the list rather than
    // shown with garbled text.
    skill(mine, QStringLiteral("c-binary"), "\xff\xfe not utf-8");
    QDir().mkpath(mine + QStringLiteral("/d-empty"));
    TestSupport::writeFile(mine + QStringLiteral("/e-file"), "a plain file");
    // A FIFO where the skill file should be: skipped, never waited on.
    QDir().mkpath(mine + QStringLiteral("/f-fifo"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // regression would show as a hanging test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(mine + QStringLiteral("/f-fifo/SKILL.md")).constData(), 0600), 0);
    QDir().mkpath(home + QStringLiteral("/.claude-work/projects"));
    skill(home + QStringLiteral("/.claude-work/skills"), QStringLiteral("sec"), "---\nname: security\n---\n");
    // An empty folder with a matching prefix is not enough to count as an account.
    QDir().mkpath(home + QStringLiteral("/.claude-notaprofile"));

    const QList<std::optional<QString>> accounts = ReviewSkills::accounts(TestSupport::homeDir());
    // Fatal on failure, since the next lines index into the list. The unset first element stands
    // for the plain .claude folder.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_FALSE(accounts[0].has_value());
    EXPECT_EQ(accounts[1], QStringLiteral(".claude-work"));

    // The empty environment keeps a CLAUDE_CONFIG_DIR of the machine running the test from
    // redirecting the search.
    const auto personal = ReviewSkills::personal(accounts, QProcessEnvironment(), home);
    using Skill = ReviewSkills::Skill;
    // Without front matter the folder name serves as the skill's name and the description stays
    // empty; otherwise the name field wins over the folder, so b-lint is listed as lint.
    EXPECT_EQ(personal.value(std::nullopt),
        (QList<Skill> {{QStringLiteral("a-plain"), QString(), QStringLiteral("Yours")},
            {QStringLiteral("lint"), QStringLiteral("Lints"), QStringLiteral("Yours")}}));
    EXPECT_EQ(personal.value(QStringLiteral(".claude-work")),
        (QList<Skill> {{QStringLiteral("security"), QString(), QStringLiteral("Yours")}}));

    const QString clone = home + QStringLiteral("/src/app");
    skill(clone + QStringLiteral("/.claude/skills"), QStringLiteral("house"), "---\ndescription: House rules\n---\n");
    // The second clone path does not exist and simply adds nothing.
    EXPECT_EQ(ReviewSkills::inRepos(
                  {{QStringLiteral("acme/app"), clone}, {QStringLiteral("acme/none"), home + QStringLiteral("/x")}}),
        (QList<Skill> {{QStringLiteral("house"), QStringLiteral("House rules"), QStringLiteral("app")}}));
}

TEST(ReviewSkillsTest, TheClaudeCodeFolderOfAnAccount)
{
    struct Case
    {
        std::optional<QString> variable; // CLAUDE_CONFIG_DIR
        std::optional<QString> account;
        QString expected;
    };
    // An empty variable counts as unset, and a tilde is passed through unexpanded. A named account
    // ignores the variable: /opt/claude is set, yet .claude-work resolves to /h/.claude-work.
    const Case cases[] = {
        {std::nullopt, std::nullopt, QStringLiteral("/h/.claude")},
        {QString(), std::nullopt, QStringLiteral("/h/.claude")},
        {QStringLiteral("~/elsewhere"), std::nullopt, QStringLiteral("~/elsewhere")},
        {QStringLiteral("/opt/claude"), QStringLiteral(".claude-work"), QStringLiteral("/h/.claude-work")},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (c.variable)
            env.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), *c.variable);
        // The overload without an account answers for the default one only, and must agree with
        // the general form checked below.
        if (!c.account) {
            EXPECT_EQ(ReviewSkills::configDir(env, QStringLiteral("/h")), c.expected);
        }
        EXPECT_EQ(ReviewSkills::configDir(c.account, env, QStringLiteral("/h")), c.expected);
    }
}

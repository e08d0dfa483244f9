// The house's rules read from the sources themselves (StructureRules.h): the
// layering of src/, where the Linux backends, raw system calls and fakes may
// appear, that models stay apart from views, that process-wide state is read
// only where the application starts, that a key of the user defaults is named
// only through its declaration; that every target builds under Qt's strict
// defines; and that no class or function outgrows the size one reader can hold.
// Each test of the Structure suite holds the rule of its name on the checkout;
// StructurePlantsTest.cpp checks that each rule sees a violation planted.
#include "QtPrinters.h"
#include "SourceTree.h"
#include "StructureRules.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Structure;

namespace {

// What breaks the rule named like the running test, on the checkout.
QStringList breachesOfThisTestsRule()
{
    // The test's own name, the second argument of TEST, is the lookup key, so it must equal a
    // rule's `test` field letter for letter. gtest has a current test only while one is running,
    // so call this from a test body. The suite's name takes no part in the match.
    const QString test = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The first match wins: if two rules carried one name, only the earlier would run.
    for (const NamedRule& named : rules())
        if (test == QLatin1String(named.test))
            return named.rule(checkout());
    // A name without a rule gives a non-empty list, so a test renamed or misspelled on one side
    // only fails instead of passing with nothing checked.
    return {QStringLiteral("no rule is named ") + test};
}

} // namespace

TEST(StructureReader, TheSourcesAreFound)
{
    // Every rule would pass on an empty list.
    EXPECT_GT(includes(checkout()).size(), 500);
    // These numbers are floors, not exact counts: 100 test files would fail and 101 pass, so
    // ordinary additions and removals need no change here.
    EXPECT_GT(checkout().tests.size(), 100);
    EXPECT_GT(checkout().sourceLists.size(), 10);
    // Held against an empty list rather than by its size, so that a failure prints the entries
    // themselves.
    EXPECT_EQ(checkout().unreadable, QStringList());

    // The table places every folder of src/, and only those.
    QStringList onDisk = QDir(QStringLiteral(QUORBEL_SOURCE_DIR)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The table also has an entry with an empty name, which no directory listing returns, so it is
    // added by hand.
    onDisk.append(QString());
    // Lists compare element by element, so the order counts: "agents", "app", "" becomes "",
    // "agents", "app". Sorting must come after the append, or the empty name would stay last.
    onDisk.sort();
    EXPECT_EQ(placedFolders(), onDisk);
}

TEST(StructureReader, TheTiersStandAsDrawn)
{
    // Asked in both directions: a table with the two folders in one tier would fail here, and one
    // with them swapped would fail here and on the next line.
    EXPECT_TRUE(foldersBelow(QStringLiteral("agents")).contains(QStringLiteral("terminals")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("terminals")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("agents_tab")).contains(QStringLiteral("notch")));
    // The settings' declarations stand on the platform's user defaults alone.
    EXPECT_EQ(foldersBelow(QStringLiteral("settings")), QSet<QString> {QStringLiteral("platform")});
    // Features of one tier do not stand on one another.
    EXPECT_FALSE(foldersBelow(QStringLiteral("desk")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("review_views")).contains(QStringLiteral("pr_tabs")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("notch")).contains(QStringLiteral("desk_views")));
    // An empty answer for the notch would satisfy the check above; this one shows that its set is
    // really filled.
    EXPECT_TRUE(foldersBelow(QStringLiteral("notch")).contains(QStringLiteral("desk")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("reviews")).contains(QStringLiteral("cifix")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("cifix")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(foldersBelow(QStringLiteral("reviews")).contains(QStringLiteral("github")));
    // The checks above sample single pairs; this one covers the whole table, where a longer loop
    // could pass all of them.
    EXPECT_EQ(circles(tierTable()), QStringList());
}

TEST(StructureReader, CirclesAreFound)
{
    // The finder sees a circle of three, and nothing else.
    const QHash<QString, QSet<QString>> three
        = {{QStringLiteral("a"), {QStringLiteral("b")}}, {QStringLiteral("b"), {QStringLiteral("c")}},
            {QStringLiteral("c"), {QStringLiteral("a")}}, {QStringLiteral("d"), {QStringLiteral("a")}}};
    // a leads to b, b to c and c back to a. d leads into the loop, but nothing leads back to d, so
    // it stays out. QHash has no fixed order, so the joined name must not depend on which folder
    // is visited first.
    EXPECT_EQ(circles(three), QStringList {QStringLiteral("a+b+c")});
}

TEST(StructureReader, FunctionSpansAreReadFromTheCodeAlone)
{
    struct Case
    {
        // Printed when the case fails, since all cases share one assertion.
        const char* name;
        QByteArray source;
        // First and last line, counted from 1 and both included, in source order: {1, 4} is four
        // lines long. A span starts at the signature, or at the `template` line before it, not at
        // the opening brace.
        QList<FunctionSpan> spans;
    };
    const QList<Case> cases {
        {"plain", "int f()\n{\n    return 1;\n}\n", {{1, 4}}},
        {"braces in comments and literals",
            "void f()\n{\n    // }\n    /* { */\n    auto s = \"}\\\"}\";\n    auto r = R\"x(}\")x\";\n"
            "    char c = '}';\n    int n = 1'000;\n}\nint g() { return 0; }\n",
            {{1, 9}, {10, 10}}},
        {"constructor with brace-initialised members", "Foo::Foo()\n    : m_a {1}\n    , m_b(2)\n{\n    go();\n}\n",
            {{1, 6}}},
        {"members, labels and lambdas in a class",
            "namespace {\nclass A\n{\npublic:\n    int g() const\n    {\n        auto l = [] {\n"
            "            return 1;\n        };\n        return l();\n    }\n    int m {0};\n"
            "Q_SIGNALS:\n    void changed();\n};\n}\n",
            {{5, 11}}},
        {"initialisers at namespace level",
            "const QList<int> kA = {\n    1,\n};\nconst auto kB = [](int x) {\n    return x;\n};\n"
            "const QHash<int, int> kC {{1, 2}};\nstatic Foo kD(bar({1, 2}));\nint f() { return 0; }\n",
            {{9, 9}}},
        {"operators, templates and test macros",
            "bool operator<(const A& a, const A& b)\n{\n    return a.x < b.x;\n}\n"
            "template <typename T>\nT id(T t)\n{\n    return t;\n}\nTEST(S, T)\n{\n    EXPECT_TRUE(true);\n}\n",
            {{1, 4}, {5, 9}, {10, 13}}},
        {"preprocessor lines", "#define OPEN {\n#define BLOCK(x) \\\n    { x }\nvoid f()\n{\n}\n", {{4, 6}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(functionSpans(c.source), c.spans) << c.name;
}

TEST(StructureReader, SignalsAreReadFromTheirSectionsOnly)
{
    // A declares changed() again in a private section after its signals, which must not add a
    // second entry. B has it only as a private method. C uses the lower-case keyword, in a struct
    // without a base.
    const QString text
        = QStringLiteral("class A final : public QObject\n{\n    Q_OBJECT\npublic:\n    void set();\nQ_SIGNALS:\n"
                         "    void changed();\n    void itemsChanged(int n);\nprivate:\n    void changed(int);\n};\n"
                         "class B : public QObject\n{\nprivate:\n    void changed();\n};\n"
                         "struct C\n{\nsignals:\n    void readChanged();\n};\n");
    // A list of pairs, so classes and signals must come in the order they are declared. B has to
    // be absent altogether, not present with an empty list.
    const QList<std::pair<QString, QStringList>> expected {
        {QStringLiteral("A"), {QStringLiteral("changed"), QStringLiteral("itemsChanged")}},
        {QStringLiteral("C"), {QStringLiteral("readChanged")}},
    };
    EXPECT_EQ(declaredSignals(text), expected);
}

TEST(Structure, NoFeatureFolderIncludesTheApplication)
{
    // The body names no rule, because the helper finds it by this test's name. A failure prints
    // the breaches it returned.
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, TheNotchReachesNoModelBehindItsFeed)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, OnlyThePlatformAndTheApplicationReachTheLinuxBackends)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, OnlyThePlatformMakesRawSystemCalls)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, PlatformInterfacesHoldNoBackendAndNoFakes)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, EachFolderIncludesOnlyTheFoldersBelowIt)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, ValueHeadersHoldOnlyValues)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, ModelsIncludeNoViews)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, NoFoldersIncludeEachOtherInACircle)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, EachFolderLogsUnderItsOwnCategories)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, TestsLiveBesideWhatTheyTest)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, NoSourceKeepsASelfGuard)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, OnlyThePlatformAndTheApplicationReachProcessWideServices)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, AssertionsUnderAnIfHaveBraces)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, UserDefaultsKeysAreNamedOnlyThroughTheirDeclarations)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, EachPreferenceHasOneDoor)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, GitHubsStateWordsAreReadOnlyInTheGitHubFolder)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, VerdictWordsAreSpelledOnlyInTheVerdictTable)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

// No test here leaves anything for the next, so any one of them can be run alone through gtest's
// filter.
TEST(Structure, EveryTargetBuildsUnderQtsStrictDefines)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, NoClassSendsACatchAllChanged)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, SeamsAreHandedInAtConstruction)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

// Test bodies count as functions to functionSpans() too, as its TEST(S, T) case above shows.
TEST(Structure, NoFunctionInSourcesOrTestsRunsOver100Lines)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, NoClassRunsOver800LinesInItsHeaderAndTheSourcesThatIncludeItFirst)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

TEST(Structure, TimeComesFromTheClockHandedIn)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

// A DISABLED_ prefix becomes part of the name gtest reports, so a test run with it would no longer
// find its rule.
TEST(Structure, TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder)
{
    EXPECT_EQ(breachesOfThisTestsRule(), QStringList());
}

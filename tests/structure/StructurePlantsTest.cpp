// Each rule of the house, run on a copy of the checkout with one violation
// planted in it, must name the planted file: a rule that stops seeing (a
// pattern that no longer matches, a folder no longer read) fails here even
// while the checkout is clean. Some plants are what a rule must let be.
#include "QtPrinters.h"
#include "SourceTree.h"
#include "StructureRules.h"

#include <QSet>

#include <ostream>

#include <gtest/gtest.h>

using namespace Structure;

namespace {

// One row of the table below: a file to put into a copy of the checkout, and whether the rule must
// then name it. Rows are aggregates, so a row that stops after its text is a violation; a trailing
// false marks a file the rule must accept.
struct Plant
{
    // Matched by its characters against NamedRule::test, so it must be spelled exactly as in
    // rules(); a row is run only by the rule of that name.
    const char* rule; // the test that holds it
    const char* folder; // "src", "tests", "lists", "top" or "targets"
    // Relative to the folder, without "src/" or "tests/" in front. Its unit is also what the test
    // looks for in the rule's output, so for "targets" it repeats the target's name although no
    // file is placed there.
    const char* path;
    // The whole contents of the file, since the plant replaces whatever is at that path; for
    // "targets" it is a further "name loose" line.
    QByteArray text;
    bool breaks = true; // false: the rule must let it be
};

// The function runs three lines longer than its body: the signature and the two braces count too.
// So function(97) spans exactly 100 lines, which the rule lets be because it asks for more than
// 100, and function(99) spans 102 and is reported.
QByteArray function(int bodyLines)
{
    return "void planted()\n{\n" + QByteArray("    step();\n").repeated(bodyLines) + "}\n";
}

// The class is left open on purpose: a row closes it with "};" at once, or adds a signals section
// first. It has to stay above the table, because objects at namespace scope in one source are
// initialized in the order they are defined and the rows copy from it.
const QByteArray qobjectHeader = "#pragma once\n#include <QObject>\nclass Planted final : public QObject\n{\n"
                                 "    Q_OBJECT\n";

// A row works only if its path and text get past the rule's own filters. Rules that ask
// isProjectFile() ignore an include whose target is not in src/, so such plants include real
// headers. ModelsIncludeNoViews looks only at units listed in a sources.cmake, so it overwrites
// agents/Agents.cpp, where a new file would go unseen; the value header rows likewise take the
// path of a listed header. The circle row needs only one include, from platform to agents, because
// the checkout supplies the way back.
const QList<Plant> plants {
    {"NoFeatureFolderIncludesTheApplication", "src", "agents/Planted.cpp", "#include \"app/AppAssembly.h\"\n"},
    {"TheNotchReachesNoModelBehindItsFeed", "src", "notch/Planted.cpp", "#include \"agents/Agents.h\"\n"},
    {"TheNotchReachesNoModelBehindItsFeed", "src", "notch/Planted.cpp", "#include \"desk/NowPlaying.h\"\n"},
    {"TheNotchReachesNoModelBehindItsFeed", "src", "notch/Planted.cpp", "#include \"terminals/EnvironmentCheck.h\"\n"},
    {"TheNotchReachesNoModelBehindItsFeed", "src", "notch/Planted.cpp", "#include \"github/GitHubEvent.h\"\n", false},
    {"OnlyThePlatformAndTheApplicationReachTheLinuxBackends", "src", "agents/Planted.cpp",
        "#include \"platform/linux/EpollLoop.h\"\n"},
    {"OnlyThePlatformAndTheApplicationReachTheLinuxBackends", "src", "agents/Planted.cpp", "#include <sys/epoll.h>\n"},
    {"OnlyThePlatformMakesRawSystemCalls", "src", "agents/Planted.cpp",
        "void planted(int fd)\n{\n    ::close(fd);\n}\n"},
    {"OnlyThePlatformMakesRawSystemCalls", "src", "agents/Planted.cpp",
        "bool planted(int pid)\n{\n    return kill(pid, 15) == 0;\n}\n"},
    {"OnlyThePlatformMakesRawSystemCalls", "src", "desk/Planted.cpp",
        "void planted()\n{\n    const int fd = ::open(\"/x\", 0);\n}\n"},
    {"OnlyThePlatformMakesRawSystemCalls", "src", "agents/Planted.cpp",
        "void planted(QFile& file)\n{\n    // not ::close(fd)\n    file.close();\n    "
        "QFile::remove(file.fileName());\n}\n",
        false},
    {"PlatformInterfacesHoldNoBackendAndNoFakes", "src", "platform/Planted.h", "#include <sys/epoll.h>\n"},
    {"PlatformInterfacesHoldNoBackendAndNoFakes", "src", "agents/Planted.h", "class FakePlanted\n{\n};\n"},
    {"EachFolderIncludesOnlyTheFoldersBelowIt", "src", "terminals/Planted.cpp", "#include \"agents/Agents.h\"\n"},
    {"EachFolderIncludesOnlyTheFoldersBelowIt", "src", "desk/Planted.cpp", "#include \"agents/Agents.h\"\n"},
    {"EachFolderIncludesOnlyTheFoldersBelowIt", "src", "desk/Planted.cpp", "#include \"github/RepoName.h\"\n", false},
    {"ValueHeadersHoldOnlyValues", "src", "github/RepoName.h", qobjectHeader + "};\n"},
    {"ValueHeadersHoldOnlyValues", "src", "github/PlainOrder.h", "#include \"github/GitHubActions.h\"\n"},
    {"ModelsIncludeNoViews", "src", "agents/Agents.cpp", "#include <QWidget>\n"},
    {"ModelsIncludeNoViews", "src", "agents/Agents.cpp", "#include \"ui/Text.h\"\n"},
    {"NoFoldersIncludeEachOtherInACircle", "src", "platform/Planted.cpp", "#include \"agents/Agents.h\"\n"},
    {"EachFolderLogsUnderItsOwnCategories", "src", "agents/Planted.cpp", "#include \"github/Logging.h\"\n"},
    {"EachFolderLogsUnderItsOwnCategories", "src", "agents/Planted.cpp",
        "Q_LOGGING_CATEGORY(lcPlanted, \"app.quorbel.planted\")\n"},
    {"TestsLiveBesideWhatTheyTest", "tests", "agents/PlantedTest.cpp", "#include \"github/GitHubClient.h\"\n"},
    {"TestsLiveBesideWhatTheyTest", "tests", "agents/Planted.h", "#include \"../support/TestSupport.h\"\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp", "void A::f()\n{\n    QPointer<A> guard(this);\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp", "void A::f()\n{\n    QPointer<A> guard = this;\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp", "void A::f()\n{\n    QPointer guard(this);\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp", "void A::f()\n{\n    auto guard = QPointer(this);\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp", "void A::f()\n{\n    QPointer guard {this};\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.cpp",
        "void A::f()\n{\n    run([guard = QPointer<const QMap<int, A>>(this)] {});\n}\n"},
    {"NoSourceKeepsASelfGuard", "src", "agents/Planted.h", "class A\n{\n    QPointer<QWidget> m_view;\n};\n", false},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.cpp",
        "void f()\n{\n    Clock& clock = Clock::instance();\n}\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.cpp",
        "void f()\n{\n    Clock& clock = Clock::system();\n}\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.cpp",
        "void f(QObject* o)\n{\n    QCoreApplication::instance()->installEventFilter(o);\n}\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.cpp",
        "void f(QObject* o)\n{\n    qApp->installEventFilter(o);\n}\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.h",
        "void setPlantedClock(Clock* clock);\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.h",
        "class A\n{\n    static void setClock(Clock* clock);\n};\n"},
    {"OnlyThePlatformAndTheApplicationReachProcessWideServices", "src", "agents/Planted.cpp",
        "void f()\n{\n    const QDir here = QDir::current();\n}\n", false},
    {"AssertionsUnderAnIfHaveBraces", "tests", "agents/PlantedTest.cpp",
        "TEST(A, B)\n{\n    if (x)\n        EXPECT_TRUE(y);\n}\n"},
    {"UserDefaultsKeysAreNamedOnlyThroughTheirDeclarations", "src", "agents/Planted.cpp",
        "void f(UserDefaults& store)\n{\n    store.set(QStringLiteral(\"planted\"), true);\n}\n"},
    {"EachPreferenceHasOneDoor", "src", "desk/Planted.cpp",
        "bool f(UserDefaults& d)\n{\n    return Settings::Keys::notchNames.read(d);\n}\n"},
    {"GitHubsStateWordsAreReadOnlyInTheGitHubFolder", "src", "agents/Planted.cpp",
        "bool f(const QString& s)\n{\n    return s == QLatin1String(\"MERGED\");\n}\n"},
    {"VerdictWordsAreSpelledOnlyInTheVerdictTable", "src", "agents/Planted.cpp", "const char* word = \"approve\";\n"},
    {"EveryTargetBuildsUnderQtsStrictDefines", "targets", "planted_target", "planted_target loose\n"},
    {"NoClassSendsACatchAllChanged", "src", "agents/Planted.h",
        qobjectHeader + "Q_SIGNALS:\n    void changed();\n};\n"},
    {"SeamsAreHandedInAtConstruction", "src", "agents/Planted.h",
        "class Planted\n{\npublic:\n    std::function<void()> done;\n};\n"},
    {"SeamsAreHandedInAtConstruction", "src", "agents/Planted.h",
        "class Planted\n{\npublic:\n    void setDone(std::function<void()> done);\n};\n"},
    {"NoFunctionInSourcesOrTestsRunsOver100Lines", "src", "agents/Planted.cpp", function(99)},
    {"NoFunctionInSourcesOrTestsRunsOver100Lines", "tests", "agents/PlantedTest.cpp", function(99)},
    {"NoFunctionInSourcesOrTestsRunsOver100Lines", "src", "agents/Planted.cpp", function(97), false},
    {"NoClassRunsOver800LinesInItsHeaderAndTheSourcesThatIncludeItFirst", "src", "agents/Planted.h",
        QByteArray("// line\n").repeated(801)},
    {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", "src", "terminals/Planted.cpp",
        "QString f()\n{\n    return QStandardPaths::findExecutable(QStringLiteral(\"git\"));\n}\n"},
    {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", "src", "terminals/Planted.cpp",
        "QString f()\n{\n    return QDir::currentPath();\n}\n"},
    {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", "src", "terminals/Planted.cpp",
        "QString f(const QString& p)\n{\n    return QDir::current().absoluteFilePath(p);\n}\n"},
    {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", "src", "terminals/Planted.cpp",
        "QByteArray f()\n{\n    return qgetenv(\"HOME\");\n}\n"},
    {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", "src", "terminals/Planted.cpp",
        "QString f(const ProgramEnvironment& e)\n{\n    return e.findExecutable(QStringLiteral(\"git\"));\n}\n", false},
    {"TimeComesFromTheClockHandedIn", "src", "desk/Planted.cpp",
        "bool f(const QDateTime& t)\n{\n    return t < QDateTime::currentDateTimeUtc();\n}\n"},
    {"TimeComesFromTheClockHandedIn", "src", "cifix/Planted.cpp",
        "qint64 f()\n{\n    return QDateTime::currentMSecsSinceEpoch();\n}\n"},
    {"TimeComesFromTheClockHandedIn", "src", "desk/Planted.cpp",
        "bool f(const Clock& clock, const QDateTime& t)\n{\n    return t < clock.now();\n}\n", false},
    {"TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder", "top", "README.md",
        "```\ncmake -S . -B build-dist -DCMAKE_BUILD_TYPE=Release\n```\n"},
    {"TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder", "top", "README.md",
        "```\ncmake -S . -B dist -DQUORBEL_TESTS=OFF\n```\n"},
    {"TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder", "top", "README.md", "Build it as you like.\n"},
    {"TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder", "top", "README.md",
        "```\ncmake -S . -B build-x -DQUORBEL_TESTS=OFF\n```\n", false},
};

} // namespace

namespace Structure {

// A rule shows as its test's name.
void PrintTo(const NamedRule& rule, std::ostream* out)
{
    *out << rule.test;
}

} // namespace Structure

namespace {

// One test per rule, so that each runs its plants alone.
class EachRuleSeesWhatIsPlanted : public ::testing::TestWithParam<NamedRule>
{
};

// Runs the rule once on the checkout as it is, then once per matching row on a fresh copy, and
// judges each row by the lines that are new. Every copy is made from checkout() itself, so plants
// do not add up and the order of the rows does not matter.
TEST_P(EachRuleSeesWhatIsPlanted, InACopyOfTheTree)
{
    const NamedRule& named = GetParam();
    // What each plant adds to what the rule finds in the checkout as it is.
    const QStringList before = named.rule(checkout());
    // Violations the checkout already has must not pass for the plant's, nor count against a row
    // that is to be let be. A "the reader found only ..." line that is there without the plant
    // drops out the same way.
    const QSet<QString> known(before.cbegin(), before.cend());
    // Counts the rows that were run, for the check after the loop.
    int planted = 0;
    for (const Plant& plant : plants) {
        // Both names are plain character pointers; the wrappers make this compare the text, where
        // a bare != would compare addresses.
        if (QLatin1String(plant.rule) != QLatin1String(named.test))
            continue;
        ++planted;
        // Only additions matter. A plant that overwrites a real file may also make some of the
        // earlier lines vanish, and that is not looked at.
        QStringList added;
        for (const QString& line :
            named.rule(checkout().with(QLatin1String(plant.folder), QLatin1String(plant.path), plant.text)))
            if (!known.contains(line))
                added.append(line);
        // A line names the file, or the class of its header and sources.
        const QString unit = unitOf(QLatin1String(plant.path));
        // The extension is left off because rules differ in what they print: the function rule
        // gives "src/agents/Planted.cpp:1 (102 lines)", the class rule "agents/Planted: 801 lines
        // in 1 files", and both contain "agents/Planted". The README without an example is caught
        // through the reader's line "only 0 cmake examples in README.md", which holds the name as
        // well.
        const bool seen
            = std::any_of(added.cbegin(), added.cend(), [&](const QString& line) { return line.contains(unit); });
        // Checks both directions: a violation that goes unnamed fails, and so does an accepted
        // file that gets named. Being an EXPECT, it lets the remaining rows run, and the message
        // shows the planted text with the new lines, so a pattern can be mended from the output
        // alone.
        EXPECT_EQ(seen, plant.breaks) << plant.path << "\n"
                                      << plant.text.toStdString() << "found: " << added.join(u'\n').toStdString();
    }
    // Without this a rule with no rows would pass, as the loop would check nothing. It also fails
    // when a rule is renamed in rules() while its rows keep the old name.
    EXPECT_GT(planted, 0) << "nothing is planted for " << named.test;
}

// The rule's test name becomes the suffix of the generated test's name, so it must be unique and
// made of letters, digits and underscores, as GoogleTest requires. rules() builds its table on the
// first call, so it is ready whenever GoogleTest asks for the values.
INSTANTIATE_TEST_SUITE_P(StructurePlants, EachRuleSeesWhatIsPlanted,
    ::testing::ValuesIn(rules().cbegin(), rules().cend()),
    [](const ::testing::TestParamInfo<NamedRule>& info) { return std::string(info.param.test); });

} // namespace

// Every test of the Structure suite holds a rule of the table, and every rule
// of the table is held by a test and has a violation planted.
TEST(StructurePlants, EveryStructureTestHoldsAPlantedRule)
{
    QStringList tests;
    // The registry knows the tests linked into this program, and the total_ counts include those a
    // filter leaves out, so running this test alone gives the same answer.
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        // The name must match in full: the tests of this source are in suites whose names begin
        // with StructurePlants and are not rules.
        if (QLatin1String(suite.name()) != QLatin1String("Structure"))
            continue;
        for (int t = 0; t < suite.total_test_count(); ++t)
            tests.append(QString::fromUtf8(suite.GetTestInfo(t)->name()));
    }
    // Tests come in the order of registration and rules in that of the table; both lists are
    // sorted because the comparison below depends on order.
    tests.sort();
    QStringList named;
    QStringList unplanted;
    for (const NamedRule& rule : rules()) {
        named.append(QLatin1String(rule.test));
        // Only rows that break the rule count. A rule that finds nothing at all would satisfy
        // every row it must let be, so such rows alone prove nothing.
        const bool planted = std::any_of(plants.cbegin(), plants.cend(),
            [&](const Plant& p) { return p.breaks && QLatin1String(p.rule) == QLatin1String(rule.test); });
        if (!planted)
            unplanted.append(QLatin1String(rule.test));
    }
    named.sort();
    // Two empty lists would be equal, so a minimum is asked for first: at least 21 tests must be
    // registered under Structure.
    EXPECT_GT(tests.size(), 20);
    // Fails for a test without a table entry, for an entry without a test, and for a name listed
    // twice on one side only.
    EXPECT_EQ(tests, named);
    // Compared with an empty list rather than tested for emptiness, so that a failure prints the
    // names of the rules that lack a violation.
    EXPECT_EQ(unplanted, QStringList());
}

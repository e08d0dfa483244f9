#pragma once

// The rules of the house that a reading of the sources can hold. Each returns
// what breaks it in a tree, one line per place; the checkout must give none,
// and a tree with a violation planted must give it (tests/structure/).
#include "SourceTree.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace Structure {

using Rule = QStringList (*)(const SourceTree&);

QStringList featureFoldersIncludingTheApplication(const SourceTree& tree);
QStringList notchIncludesBehindItsFeed(const SourceTree& tree);
QStringList backendIncludesOutsideThePlatform(const SourceTree& tree);
QStringList rawSystemCallsOutsideThePlatform(const SourceTree& tree);
QStringList backendsOrFakesInPlatformInterfaces(const SourceTree& tree);
QStringList includesAgainstTheTiers(const SourceTree& tree);
QStringList valueHeadersHoldingMoreThanValues(const SourceTree& tree);
QStringList modelsIncludingViews(const SourceTree& tree);
QStringList foldersIncludingEachOtherInACircle(const SourceTree& tree);
QStringList borrowedLoggingCategories(const SourceTree& tree);
QStringList testsAwayFromWhatTheyTest(const SourceTree& tree);
QStringList selfGuards(const SourceTree& tree);
QStringList processWideLookups(const SourceTree& tree);
QStringList assertionsUnderABracelessIf(const SourceTree& tree);
QStringList userDefaultsKeysNamedOutsideTheirDeclarations(const SourceTree& tree);
QStringList settingsReadAroundTheirDoor(const SourceTree& tree);
QStringList gitHubStateWordsOutsideGitHub(const SourceTree& tree);
QStringList verdictWordsOutsideTheTable(const SourceTree& tree);
QStringList targetsWithoutStrictDefines(const SourceTree& tree);
QStringList catchAllChangedSignals(const SourceTree& tree);
QStringList seamsAssignedAfterConstruction(const SourceTree& tree);
QStringList functionsOver100Lines(const SourceTree& tree);
QStringList classesOver800Lines(const SourceTree& tree);
QStringList processEnvironmentReads(const SourceTree& tree);
QStringList systemTimeReads(const SourceTree& tree);
QStringList readmeConfiguresBuildingTestsOrIntoATrackedFolder(const SourceTree& tree);

// The groups of nodes that reach one another, as "a+b+c".
QStringList circles(const QHash<QString, QSet<QString>>& edges);

// The table of tiers: every folder below `folder`; the folders it places ("" is
// main.cpp); each folder with the folders it stands on directly.
QSet<QString> foldersBelow(const QString& folder);
QStringList placedFolders();
QHash<QString, QSet<QString>> tierTable();

// Each rule under the name of the test that holds it on the checkout.
struct NamedRule
{
    const char* test; // a test of the Structure suite
    Rule rule;
};
const QList<NamedRule>& rules();

} // namespace Structure

// The layering of src/, read from the sources themselves: which folder may
// include which, where the Linux backends and the fakes may appear, and that
// models stay apart from views.
#include "QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One include of the source tree: `file` (relative to src/) names `target`.
struct Include
{
    QString file;
    QString target; // as written: "agents/Agents.h", "xcb/xcb.h", "QDBusConnection"
    bool quoted = true;
};

QString sourceDir()
{
    return QStringLiteral(QUORBEL_SOURCE_DIR);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.indexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// A file and its header or implementation are one unit: "agents/Agents".
QString unitOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? path : path.left(dot);
}

const QList<Include>& includes()
{
    static const QList<Include> all = [] {
        QList<Include> out;
        static const QRegularExpression line(
            QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"), QRegularExpression::MultilineOption);
        const QDir root(sourceDir());
        QDirIterator it(
            sourceDir(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            auto match = line.globalMatch(text);
            while (match.hasNext()) {
                const auto m = match.next();
                out.append({root.relativeFilePath(path), m.captured(2), m.captured(1) == QLatin1String("\"")});
            }
        }
        return out;
    }();
    return all;
}

bool isProjectFile(const QString& target)
{
    return QFileInfo::exists(sourceDir() + QLatin1Char('/') + target);
}

// The includes matching `bad`, as "file -> target".
QStringList violations(const std::function<bool(const Include&)>& bad)
{
    QStringList out;
    for (const Include& i : includes())
        if (bad(i))
            out.append(i.file + QStringLiteral(" -> ") + i.target);
    out.sort();
    return out;
}

// Units whose files include nothing of the project outside platform/: plain
// values and helpers that any folder may share.
QSet<QString> leafUnits()
{
    QSet<QString> all;
    QSet<QString> reaching;
    for (const Include& i : includes()) {
        all.insert(unitOf(i.file));
        if (i.quoted && isProjectFile(i.target) && folderOf(i.target) != QLatin1String("platform")
            && unitOf(i.target) != unitOf(i.file))
            reaching.insert(unitOf(i.file));
    }
    return all - reaching;
}

// Groups of units that include one another in a circle (Tarjan's strongly
// connected components) and lie in more than one folder, as "a+b: units".
QStringList crossFolderCycles()
{
    QHash<QString, QSet<QString>> edges;
    for (const Include& i : includes()) {
        const QString from = unitOf(i.file);
        edges[from];
        if (i.quoted && isProjectFile(i.target) && unitOf(i.target) != from)
            edges[from].insert(unitOf(i.target));
    }
    QHash<QString, int> index;
    QHash<QString, int> low;
    QStringList stack;
    QSet<QString> onStack;
    QStringList found;
    std::function<void(const QString&)> visit = [&](const QString& v) {
        index[v] = low[v] = int(index.size());
        stack.append(v);
        onStack.insert(v);
        for (const QString& w : edges.value(v)) {
            if (!index.contains(w)) {
                visit(w);
                low[v] = qMin(low[v], low[w]);
            } else if (onStack.contains(w)) {
                low[v] = qMin(low[v], index[w]);
            }
        }
        if (low[v] != index[v])
            return;
        QStringList members;
        QString w;
        do {
            w = stack.takeLast();
            onStack.remove(w);
            members.append(w);
        } while (w != v);
        QStringList folders;
        for (const QString& m : members)
            if (!folders.contains(folderOf(m)))
                folders.append(folderOf(m));
        if (folders.size() > 1) {
            folders.sort();
            members.sort();
            found.append(folders.join(u'+') + QStringLiteral(": ") + members.join(QStringLiteral(", ")));
        }
    };
    QStringList units = edges.keys();
    units.sort();
    for (const QString& u : units)
        if (!index.contains(u))
            visit(u);
    found.sort();
    return found;
}

// `lower` may be included by `upper`, not the other way round, but for leaf units.
QStringList upwardIncludes(const QString& upper, const QString& lower)
{
    const QSet<QString> leaves = leafUnits();
    return violations([&](const Include& i) {
        return folderOf(i.file) == lower && i.quoted && folderOf(i.target) == upper
            && !leaves.contains(unitOf(i.target));
    });
}

bool isBackendHeader(const Include& i)
{
    return i.target.startsWith(QLatin1String("platform/linux/")) || i.target.startsWith(QLatin1String("platform/x11/"))
        || i.target.startsWith(QLatin1String("xcb/")) || i.target.startsWith(QLatin1String("X11/"))
        || i.target.startsWith(QLatin1String("QDBus")) || i.target.startsWith(QLatin1String("QtDBus/"))
        || i.target == QLatin1String("sys/inotify.h");
}

} // namespace

TEST(Structure, TheSourcesAreFound)
{
    // Every other check would pass on an empty list.
    EXPECT_GT(includes().size(), 500);
    EXPECT_TRUE(leafUnits().contains(QStringLiteral("agents/AgentSession")));
    EXPECT_FALSE(leafUnits().contains(QStringLiteral("agents/Agents")));
}

TEST(Structure, NoFeatureFolderIncludesTheApplication)
{
    EXPECT_EQ(violations([](const Include& i) {
        const QString folder = folderOf(i.file);
        return i.quoted && i.target.startsWith(QLatin1String("app/")) && !folder.isEmpty()
            && folder != QLatin1String("app");
    }),
        QStringList());
}

TEST(Structure, OnlyThePlatformAndTheApplicationReachTheLinuxBackends)
{
    EXPECT_EQ(violations([](const Include& i) {
        const QString folder = folderOf(i.file);
        return isBackendHeader(i) && folder != QLatin1String("platform") && folder != QLatin1String("app");
    }),
        QStringList());
}

TEST(Structure, PlatformInterfacesHoldNoBackendAndNoFakes)
{
    EXPECT_EQ(violations([](const Include& i) {
        // Backends of the interfaces are in platform/linux/.
        return i.file.startsWith(QLatin1String("platform/")) && i.file.count(u'/') == 1 && isBackendHeader(i);
    }),
        QStringList());

    // Fakes live with the tests and are never built into the product.
    static const QRegularExpression fake(QStringLiteral(R"(\b(class|struct)\s+Fake[A-Z]\w*)"));
    QStringList fakes;
    QDirIterator it(
        sourceDir(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        if (fake.match(QString::fromUtf8(file.readAll())).hasMatch())
            fakes.append(QDir(sourceDir()).relativeFilePath(file.fileName()));
    }
    EXPECT_EQ(fakes, QStringList());
}

TEST(Structure, AgentsUseTerminalsAndNotTheOtherWayRound)
{
    EXPECT_EQ(upwardIncludes(QStringLiteral("agents"), QStringLiteral("terminals")), QStringList());
}

TEST(Structure, TheNotchHostsTheAgentsTabAndNotTheOtherWayRound)
{
    EXPECT_EQ(upwardIncludes(QStringLiteral("notch"), QStringLiteral("agents_tab")), QStringList());
}

TEST(Structure, ModelsIncludeNoViews)
{
    // The models library as each folder's sources.cmake lists it.
    QSet<QString> models;
    QSet<QString> views;
    static const QRegularExpression block(QStringLiteral(R"(target_sources\((quorbel_\w+) PRIVATE\s+([^)]*)\))"));
    QDirIterator it(sourceDir(), {QStringLiteral("sources.cmake")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        auto match = block.globalMatch(QString::fromUtf8(file.readAll()));
        while (match.hasNext()) {
            const auto m = match.next();
            QSet<QString>* list = m.captured(1) == QLatin1String("quorbel_models") ? &models
                : m.captured(1) == QLatin1String("quorbel_views")                  ? &views
                                                                                   : nullptr;
            if (!list)
                continue;
            for (const QString& line : m.captured(2).split(u'\n')) {
                const QString entry = line.section(u'#', 0, 0).trimmed();
                if (!entry.isEmpty())
                    list->insert(unitOf(entry));
            }
        }
    }
    ASSERT_TRUE(models.contains(QStringLiteral("agents/Agents")));
    ASSERT_TRUE(views.contains(QStringLiteral("ui/Text")));

    static const QStringList viewFolders
        = {QStringLiteral("ui"), QStringLiteral("notch"), QStringLiteral("app"), QStringLiteral("onboarding")};
    EXPECT_EQ(violations([&](const Include& i) {
        if (!models.contains(unitOf(i.file)))
            return false;
        if (!i.quoted)
            return i.target.startsWith(QLatin1String("QtWidgets")) || i.target == QLatin1String("QWidget");
        return views.contains(unitOf(i.target)) || viewFolders.contains(folderOf(i.target));
    }),
        QStringList());
}

TEST(Structure, NoFoldersIncludeEachOtherInACircle)
{
    const QStringList allowed;
    QStringList found;
    QStringList seen;
    for (const QString& cycle : crossFolderCycles()) {
        const QString folders = cycle.section(u':', 0, 0);
        seen.append(folders);
        if (!allowed.contains(folders))
            found.append(cycle);
    }
    for (const QString& folders : allowed)
        if (!seen.contains(folders))
            found.append(QStringLiteral("no longer a circle, drop it from the allowed list: ") + folders);
    EXPECT_EQ(found, QStringList());
}

// GoogleTest's assertions expand to an if-else: under an `if` without braces
// GCC warns of an ambiguous else, and the test build stops at warnings. The
// clang build does not say so, hence this check.
TEST(Structure, AssertionsUnderAnIfHaveBraces)
{
    static const QRegularExpression header(QStringLiteral(R"(^\s*(\}\s*)?(else\s+)?if\s*\(.*\)\s*(//.*)?$)"));
    static const QRegularExpression assertion(QStringLiteral(R"(^\s*(EXPECT|ASSERT)_[A-Z_]+\s*\()"));
    static const QRegularExpression elseLine(QStringLiteral(R"(^\s*else\b)"));
    const QString root = QDir::cleanPath(sourceDir() + QStringLiteral("/.."));
    QStringList found;
    int files = 0;
    for (const char* folder : {"tests", "bench"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder),
            {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                if (!header.match(lines[i]).hasMatch() || !assertion.match(lines[i + 1]).hasMatch())
                    continue;
                // An else of its own after the assertion leaves nothing ambiguous.
                qsizetype end = i + 1;
                while (end + 1 < lines.size() && !lines[end].trimmed().endsWith(u';'))
                    ++end;
                if (end + 1 < lines.size() && elseLine.match(lines[end + 1]).hasMatch())
                    continue;
                found.append(QDir(root).relativeFilePath(file.fileName()) + QStringLiteral(":%1").arg(i + 1));
            }
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_EQ(found, QStringList());
}

// The settings' declarations sit below every feature: they stand on the
// platform's user defaults alone.
TEST(Structure, SettingsStandOnThePlatformOnly)
{
    EXPECT_EQ(violations([](const Include& i) {
        return folderOf(i.file) == QLatin1String("settings") && i.quoted && isProjectFile(i.target)
            && folderOf(i.target) != QLatin1String("platform") && folderOf(i.target) != QLatin1String("settings");
    }),
        QStringList());
}

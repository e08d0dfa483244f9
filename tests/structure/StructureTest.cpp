// The layering of src/, read from the sources themselves: which folder may
// include which, where the Linux backends and the fakes may appear, that models
// stay apart from views, and that a key of the user defaults is named only
// through its declaration; that every target builds under Qt's strict defines;
// and that no class or function outgrows the size one reader can hold.
#include "QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <utility>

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

// A .h or .cpp of the checkout: its path relative to the folder it was listed
// under, and its contents.
struct SourceFile
{
    QString path;
    QByteArray bytes;
    QString text;
};

// Every .h and .cpp under a folder of the checkout ("src", "tests", "bench"),
// sorted by path and read once for all the checks; a file that cannot be read
// fails each check that asks for its folder.
const QList<SourceFile>& sourceFiles(const QString& folder)
{
    struct Listed
    {
        QList<SourceFile> files;
        QStringList unreadable;
    };
    static std::map<QString, Listed> cache;
    auto at = cache.find(folder);
    if (at == cache.end()) {
        Listed listed;
        const QDir root(QDir::cleanPath(sourceDir() + QStringLiteral("/../") + folder));
        QDirIterator it(
            root.path(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            const QString path = root.relativeFilePath(file.fileName());
            if (!file.open(QIODevice::ReadOnly)) {
                listed.unreadable.append(path);
                continue;
            }
            const QByteArray bytes = file.readAll();
            listed.files.append({path, bytes, QString::fromUtf8(bytes)});
        }
        std::sort(listed.files.begin(), listed.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
        at = cache.emplace(folder, std::move(listed)).first;
    }
    for (const QString& path : at->second.unreadable)
        ADD_FAILURE() << "cannot read " << folder.toStdString() << '/' << path.toStdString();
    return at->second.files;
}

const QList<Include>& includes()
{
    static const QList<Include> all = [] {
        QList<Include> out;
        static const QRegularExpression line(
            QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"), QRegularExpression::MultilineOption);
        for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
            auto match = line.globalMatch(source.text);
            while (match.hasNext()) {
                const auto m = match.next();
                out.append({source.path, m.captured(2), m.captured(1) == QLatin1String("\"")});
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

// The folders of src/ in tiers, lowest first. A folder includes the folders of
// the tiers below its own; of its own tier only what a sibling declares as a
// value header (valueHeaders()), so features stand side by side rather than on
// one another. "" is main.cpp.
const QList<QStringList>& tiers()
{
    static const QList<QStringList> table = {
        // The base: the platform, the values and settings on it, the widget kit
        // and the terminals.
        {QStringLiteral("platform")},
        {QStringLiteral("sessions"), QStringLiteral("settings")},
        {QStringLiteral("ui"), QStringLiteral("terminals")},
        // The feature models, side by side: what one asks of another the
        // assembly hands in.
        {QStringLiteral("agents"), QStringLiteral("github"), QStringLiteral("desk"), QStringLiteral("cifix"),
            QStringLiteral("reviews")},
        // The views, side by side: what one needs of another the assembly hands in.
        {QStringLiteral("agents_tab"), QStringLiteral("pr_tabs"), QStringLiteral("review_views"),
            QStringLiteral("desk_views"), QStringLiteral("notch"), QStringLiteral("onboarding")},
        {QStringLiteral("app")},
        {QString()},
    };
    return table;
}

// The headers of plain values (structs, enums and functions on them; no QObject,
// nothing but the tiers below and other value headers included) that a folder
// offers the siblings of its tier.
const QStringList& valueHeaders()
{
    static const QStringList headers = {QStringLiteral("agents/FinishedTurn.h"), QStringLiteral("github/GhText.h"),
        QStringLiteral("github/GitHubConfig.h"), QStringLiteral("github/GitHubEvent.h"),
        QStringLiteral("github/GitHubRun.h"), QStringLiteral("github/PlainOrder.h"),
        QStringLiteral("github/PRMaterial.h"), QStringLiteral("github/PullRequest.h"),
        QStringLiteral("github/RepoAccess.h"), QStringLiteral("github/RepoName.h"),
        QStringLiteral("review_views/ReviewMark.h")};
    return headers;
}

int tierOf(const QString& folder)
{
    for (qsizetype i = 0; i < tiers().size(); ++i)
        if (tiers()[i].contains(folder))
            return int(i);
    return -1;
}

// Which folders each folder of src/ stands on directly: the tier below its own.
const QHash<QString, QStringList>& layers()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> out;
        for (qsizetype i = 0; i < tiers().size(); ++i)
            for (const QString& folder : tiers()[i])
                out.insert(folder, i > 0 ? tiers()[i - 1] : QStringList());
        return out;
    }();
    return table;
}

// Every folder below `folder` in the table.
QSet<QString> below(const QString& folder)
{
    QSet<QString> out;
    QStringList next = layers().value(folder);
    while (!next.isEmpty()) {
        const QString f = next.takeLast();
        if (out.contains(f))
            continue;
        out.insert(f);
        next += layers().value(f);
    }
    return out;
}

// Groups of nodes that reach one another (Tarjan's strongly connected
// components), as "a+b+c".
QStringList circles(const QHash<QString, QSet<QString>>& edges)
{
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
        if (members.size() > 1) {
            members.sort();
            found.append(members.join(u'+'));
        }
    };
    QStringList nodes = edges.keys();
    nodes.sort();
    for (const QString& n : nodes)
        if (!index.contains(n))
            visit(n);
    found.sort();
    return found;
}

// The system's own headers that only a backend needs: the socket server's
// waits and sockets live in platform/linux/, signals go through the process
// table, and files, folders and the user's account through the platform's
// file helpers.
const QStringList& systemBackendHeaders()
{
    static const QStringList headers = {QStringLiteral("sys/inotify.h"), QStringLiteral("sys/epoll.h"),
        QStringLiteral("sys/socket.h"), QStringLiteral("sys/un.h"), QStringLiteral("poll.h"), QStringLiteral("csignal"),
        QStringLiteral("signal.h"), QStringLiteral("unistd.h"), QStringLiteral("fcntl.h"), QStringLiteral("sys/stat.h"),
        QStringLiteral("sys/resource.h"), QStringLiteral("sys/wait.h"), QStringLiteral("dirent.h"),
        QStringLiteral("pwd.h"), QStringLiteral("grp.h"), QStringLiteral("spawn.h"), QStringLiteral("termios.h")};
    return headers;
}

bool isBackendHeader(const Include& i)
{
    return i.target.startsWith(QLatin1String("platform/linux/")) || i.target.startsWith(QLatin1String("platform/x11/"))
        || i.target.startsWith(QLatin1String("xcb/")) || i.target.startsWith(QLatin1String("X11/"))
        || i.target.startsWith(QLatin1String("QDBus")) || i.target.startsWith(QLatin1String("QtDBus/"))
        || systemBackendHeaders().contains(i.target);
}

} // namespace

TEST(Structure, TheSourcesAreFound)
{
    // Every other check would pass on an empty list.
    EXPECT_GT(includes().size(), 500);

    // The table places every folder of src/, and only those.
    QStringList onDisk = QDir(sourceDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    onDisk.append(QString());
    onDisk.sort();
    QStringList placed = layers().keys();
    placed.sort();
    EXPECT_EQ(placed, onDisk);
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

// The notch reads the models it does not draw through its feed; what they ask
// of it, and it of them, the application's assembly connects.
TEST(Structure, TheNotchReachesNoModelBehindItsFeed)
{
    static const QStringList behind = {QStringLiteral("agents/AgentBridge.h"), QStringLiteral("desk/Screenshots.h"),
        QStringLiteral("desk/Shelf.h"), QStringLiteral("cifix/CIFixer.h"), QStringLiteral("github/GitHubActions.h"),
        QStringLiteral("reviews/PRReviews.h"), QStringLiteral("terminals/EnvironmentCheck.h")};
    EXPECT_EQ(violations([](const Include& i) {
        return i.quoted && folderOf(i.file) == QLatin1String("notch") && behind.contains(i.target);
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
    for (const SourceFile& source : sourceFiles(QStringLiteral("src")))
        if (fake.match(source.text).hasMatch())
            fakes.append(source.path);
    EXPECT_EQ(fakes, QStringList());
}

TEST(Structure, EachFolderIncludesOnlyTheFoldersBelowIt)
{
    EXPECT_TRUE(below(QStringLiteral("agents")).contains(QStringLiteral("terminals")));
    EXPECT_FALSE(below(QStringLiteral("terminals")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(below(QStringLiteral("agents_tab")).contains(QStringLiteral("notch")));
    // The settings' declarations stand on the platform's user defaults alone.
    EXPECT_EQ(below(QStringLiteral("settings")), QSet<QString> {QStringLiteral("platform")});
    // Features of one tier do not stand on one another.
    EXPECT_FALSE(below(QStringLiteral("desk")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(below(QStringLiteral("review_views")).contains(QStringLiteral("pr_tabs")));
    EXPECT_FALSE(below(QStringLiteral("notch")).contains(QStringLiteral("desk_views")));
    EXPECT_TRUE(below(QStringLiteral("notch")).contains(QStringLiteral("desk")));
    EXPECT_FALSE(below(QStringLiteral("reviews")).contains(QStringLiteral("cifix")));
    EXPECT_FALSE(below(QStringLiteral("cifix")).contains(QStringLiteral("agents")));
    EXPECT_FALSE(below(QStringLiteral("reviews")).contains(QStringLiteral("github")));

    EXPECT_EQ(violations([](const Include& i) {
        if (!i.quoted || !isProjectFile(i.target))
            return false;
        const QString from = folderOf(i.file);
        const QString to = folderOf(i.target);
        if (from == to || below(from).contains(to))
            return false;
        return tierOf(from) != tierOf(to) || !valueHeaders().contains(i.target);
    }),
        QStringList());
}

// What a folder offers its siblings is plain values: a value header holds no
// QObject and includes nothing of its own tier but other value headers.
TEST(Structure, ValueHeadersHoldOnlyValues)
{
    static const QRegularExpression qobject(QStringLiteral(R"(\bQ_OBJECT\b|\bQ_GADGET\b|:\s*public\s+QObject\b)"));
    QStringList found;
    for (const QString& header : valueHeaders()) {
        const auto source = std::find_if(sourceFiles(QStringLiteral("src")).cbegin(),
            sourceFiles(QStringLiteral("src")).cend(), [&](const SourceFile& f) { return f.path == header; });
        if (source == sourceFiles(QStringLiteral("src")).cend()) {
            found.append(header + QStringLiteral(": no such header"));
            continue;
        }
        if (qobject.match(source->text).hasMatch())
            found.append(header + QStringLiteral(": a QObject"));
    }
    found += violations([](const Include& i) {
        return valueHeaders().contains(i.file) && i.quoted && isProjectFile(i.target)
            && tierOf(folderOf(i.target)) == tierOf(folderOf(i.file)) && !valueHeaders().contains(i.target);
    });
    EXPECT_EQ(found, QStringList());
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
    // Neither in the table nor in the sources as they are.
    QHash<QString, QSet<QString>> table;
    for (auto it = layers().cbegin(); it != layers().cend(); ++it)
        table[it.key()] = QSet<QString>(it.value().cbegin(), it.value().cend());
    EXPECT_EQ(circles(table), QStringList());
    // The finder itself sees a circle of three, and nothing else.
    const QHash<QString, QSet<QString>> three
        = {{QStringLiteral("a"), {QStringLiteral("b")}}, {QStringLiteral("b"), {QStringLiteral("c")}},
            {QStringLiteral("c"), {QStringLiteral("a")}}, {QStringLiteral("d"), {QStringLiteral("a")}}};
    EXPECT_EQ(circles(three), QStringList {QStringLiteral("a+b+c")});

    QHash<QString, QSet<QString>> actual;
    for (const Include& i : includes()) {
        if (i.quoted && isProjectFile(i.target) && folderOf(i.target) != folderOf(i.file))
            actual[folderOf(i.file)].insert(folderOf(i.target));
    }
    EXPECT_EQ(circles(actual), QStringList());
}

// Tests live beside what they test: a test file's first include of src/ is of
// its own folder, and what several test folders share lives in tests/support/
// rather than being reached with "../". The application's roads (tests/app and
// each folder's xvfb/, which start the real program) take what they need.
// Each folder logs under categories of its own, declared in one place
// (<folder>/Logging.h, the platform's in platform/Log.h) and borrowed by no
// other folder, so a line's category says where it came from.
TEST(Structure, EachFolderLogsUnderItsOwnCategories)
{
    EXPECT_EQ(violations([](const Include& i) {
        return i.quoted && i.target.endsWith(QLatin1String("/Logging.h")) && folderOf(i.target) != folderOf(i.file);
    }),
        QStringList());

    static const QRegularExpression category(
        QStringLiteral(R"re(\bQ_(DECLARE_)?LOGGING_CATEGORY\s*\(\s*\w+\s*(,\s*"([^"]*)")?)re"));
    QStringList found;
    int defined = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString& path = source.path;
        const QString unit = unitOf(path);
        const bool home = unit == folderOf(path) + QStringLiteral("/Logging") || unit == QLatin1String("platform/Log");
        auto match = category.globalMatch(source.text);
        while (match.hasNext()) {
            const auto m = match.next();
            if (!home)
                found.append(path + QStringLiteral(": ") + m.captured(0));
            if (m.hasCaptured(3)) {
                ++defined;
                if (!m.captured(3).startsWith(QLatin1String("app.quorbel.")))
                    found.append(path + QStringLiteral(": ") + m.captured(0));
            }
        }
    }
    EXPECT_GT(defined, 5);
    EXPECT_EQ(found, QStringList());
}

TEST(Structure, TestsLiveBesideWhatTheyTest)
{
    static const QRegularExpression line(
        QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"), QRegularExpression::MultilineOption);
    QStringList found;
    int checked = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("tests"))) {
        const QString& path = source.path;
        const QString folder = folderOf(path);
        QStringList targets;
        auto match = line.globalMatch(source.text);
        while (match.hasNext())
            targets.append(match.next().captured(1));
        for (const QString& target : targets)
            if (target.startsWith(QLatin1String("../")))
                found.append(path + QStringLiteral(" -> ") + target);

        static const QStringList roads
            = {QStringLiteral("app"), QStringLiteral("structure"), QStringLiteral("support")};
        if (!path.endsWith(QLatin1String("Test.cpp")) || roads.contains(folder)
            || path.contains(QLatin1String("/xvfb/")))
            continue;
        ++checked;
        if (!layers().contains(folder) || folder.isEmpty()) {
            found.append(path + QStringLiteral(": no such folder in src/"));
            continue;
        }
        for (const QString& target : targets) {
            if (!isProjectFile(target))
                continue;
            if (folderOf(target) != folder)
                found.append(path + QStringLiteral(" tests first ") + target);
            break;
        }
    }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(found, QStringList());
}

// Work handed elsewhere comes back bound to the object that asked for it
// (Dispatch::then, handBack, a context object, a cancelled timer), never
// through a QPointer kept for the occasion: to itself, to the context it was
// given, or to an object it was lent, which the assembly makes to outlive it.
TEST(Structure, NoSourceKeepsASelfGuard)
{
    static const QRegularExpression guard(
        QStringLiteral(R"(QPointer<[\w:]+>\s*(\w+\s*)?[({]|QPointer<[\w:]+>\s+\w+\s*=\s*(this|context)\b)"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        ++files;
        const QString& path = source.path;
        const QStringList lines = source.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (guard.match(lines[i]).hasMatch())
                found.append(path + QStringLiteral(":%1").arg(i + 1));
    }
    EXPECT_GT(files, 300);
    EXPECT_EQ(found, QStringList());
}

// Process-wide services are picked in one place and handed in from there:
// outside the platform layer and the application's assembly no call reaches
// shared(), current(), standard() or system() of a type of ours (Qt's, such as
// QDir::current(), are not ours), and no header declares a static setter, nor
// a setter or test hook as a free function (one sets what a file keeps for all),
// whatever its name: a free "use..." taking one value sets as much as "set...".
TEST(Structure, OnlyThePlatformAndTheApplicationReachProcessWideServices)
{
    static const QRegularExpression defined(QStringLiteral(R"(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{])"));
    static const QRegularExpression lookup(
        QStringLiteral(R"(\b(\w+)\s*::\s*(?:shared|current|standard|system)\s*\(\s*\))"));
    static const QRegularExpression setter(QStringLiteral(R"(\bstatic\s+void\s+set\w*\s*\()"));
    // A declaration at namespace scope starts its line; members are indented.
    static const QRegularExpression freeSetter(
        QStringLiteral(R"(^(?!\s)(?!return\b)[\w:<>,\s*&]*?\b(?:set[A-Z_]\w*|\w+ForTesting)\s*\()"));
    static const QRegularExpression freeUser(
        QStringLiteral(R"(^void\s+use[A-Z_]\w*\s*\(\s*(?:const\s+)?[\w:<>]+\s*&?\s*\w*\s*\))"));
    // Every source without its line comments, by path relative to src/.
    QHash<QString, QStringList> sources;
    QSet<QString> ours;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString& path = source.path;
        QStringList lines = source.text.split(u'\n');
        for (QString& line : lines)
            line = line.section(QStringLiteral("//"), 0, 0);
        auto match = defined.globalMatch(lines.join(u'\n'));
        while (match.hasNext())
            ours.insert(match.next().captured(1));
        sources.insert(path, lines);
    }
    ASSERT_TRUE(ours.contains(QStringLiteral("Clock")) && ours.contains(QStringLiteral("ProcessProbe")));
    ASSERT_FALSE(ours.contains(QStringLiteral("QDir")));

    QStringList found;
    for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
        const QString folder = folderOf(source.key());
        if (folder == QLatin1String("platform") || folder == QLatin1String("app"))
            continue;
        const QStringList& lines = source.value();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString at = source.key() + QStringLiteral(":%1: ").arg(i + 1);
            auto calls = lookup.globalMatch(lines[i]);
            while (calls.hasNext()) {
                const auto call = calls.next();
                if (ours.contains(call.captured(1)))
                    found.append(at + call.captured(0));
            }
            if (source.key().endsWith(QLatin1String(".h"))
                && (setter.match(lines[i]).hasMatch() || freeSetter.match(lines[i]).hasMatch()
                    || freeUser.match(lines[i]).hasMatch()))
                found.append(at + lines[i].trimmed());
        }
    }
    found.sort();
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
    QStringList found;
    int files = 0;
    for (const QString& folder : {QStringLiteral("tests"), QStringLiteral("bench")}) {
        for (const SourceFile& source : sourceFiles(folder)) {
            ++files;
            const QStringList lines = source.text.split(u'\n');
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                if (!header.match(lines[i]).hasMatch() || !assertion.match(lines[i + 1]).hasMatch())
                    continue;
                // An else of its own after the assertion leaves nothing ambiguous.
                qsizetype end = i + 1;
                while (end + 1 < lines.size() && !lines[end].trimmed().endsWith(u';'))
                    ++end;
                if (end + 1 < lines.size() && elseLine.match(lines[end + 1]).hasMatch())
                    continue;
                found.append(folder + u'/' + source.path + QStringLiteral(":%1").arg(i + 1));
            }
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_EQ(found, QStringList());
}

// Each key of the user defaults is spelled once, in its Setting declaration
// (settings/ for the preferences, the owning model for its own stored state):
// outside settings/ no call on the user defaults names a key at all, neither by
// a literal nor by a constant or variable holding it. A receiver is anything
// named like the defaults, or declared in the file as UserDefaults.
TEST(Structure, UserDefaultsKeysAreNamedOnlyThroughTheirDeclarations)
{
    static const QRegularExpression access(QStringLiteral(
        R"(\b((?:UserDefaults::)?\w+)(?:\(\))?\s*(?:\.|->)\s*)"
        R"((?:set|remove|object|boolean|integer|number|string|stringList|dictionary|data|date|hasStoredValue)\s*\()"));
    static const QRegularExpression declared(
        QStringLiteral(R"(\bUserDefaults\b\s*(?:const\s*)?[&*]*\s*(?:const\s*)?(\w+)\s*[;=,)({])"));
    static const QRegularExpression namedLikeDefaults(QStringLiteral(R"(^\w*[dD]efaults$|^UserDefaults::standard$)"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString& relative = source.path;
        if (folderOf(relative) == QLatin1String("settings"))
            continue;
        ++files;
        const QString& text = source.text;
        QSet<QString> receivers;
        for (auto m = declared.globalMatch(text); m.hasNext();)
            receivers.insert(m.next().captured(1));
        for (auto m = access.globalMatch(text); m.hasNext();) {
            const auto call = m.next();
            const QString receiver = call.captured(1);
            if (receivers.contains(receiver) || namedLikeDefaults.match(receiver).hasMatch())
                found.append(relative + QStringLiteral(":%1").arg(text.left(call.capturedStart()).count(u'\n') + 1));
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, QStringList());
}

// GitHub's words for the states of pull requests, reviews, checks and runs are
// read into enumerations where its answers are parsed, in github/; elsewhere
// the code switches on the enumerations.
TEST(Structure, GitHubsStateWordsAreReadOnlyInTheGitHubFolder)
{
    static const QRegularExpression word(QStringLiteral(
        R"re(QLatin1String\("(OPEN|MERGED|CLOSED|CONFLICTING|MERGEABLE|UNKNOWN|CHANGES_REQUESTED|APPROVED|)re"
        R"re(REVIEW_REQUIRED|PENDING|EXPECTED|SUCCESS|FAILURE|ERROR|COMMENTED|DISMISSED|CLEAN|HAS_HOOKS|UNSTABLE|)re"
        R"re(DIRTY|BEHIND|BLOCKED|completed|in_progress|failure|timed_out|action_required|startup_failure|)re"
        R"re(cancelled|success)"\))re"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString& path = source.path;
        ++files;
        if (folderOf(path) == QLatin1String("github"))
            continue;
        const QStringList lines = source.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (word.match(lines[i]).hasMatch())
                found.append(path + QStringLiteral(":%1").arg(i + 1));
    }
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, QStringList());
}

// A review verdict is read from claude's word once, into ReviewVerdict, and
// shown through the one table of looks: its words, and GitHub's review events
// they post as, are spelled in that table's file and nowhere else in src/.
TEST(Structure, VerdictWordsAreSpelledOnlyInTheVerdictTable)
{
    static const QString table = QStringLiteral("reviews/ReviewVerdict.cpp");
    static const QRegularExpression word(
        QStringLiteral(R"re("(approve|request_changes|comment|APPROVE|REQUEST_CHANGES|COMMENT)")re"));
    QStringList found;
    QSet<QString> inTable;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QStringList lines = source.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            for (auto m = word.globalMatch(lines[i]); m.hasNext();) {
                const QString spelled = m.next().captured(1);
                if (source.path == table)
                    inTable.insert(spelled);
                else
                    found.append(source.path + QStringLiteral(":%1: ").arg(i + 1) + spelled);
            }
        }
    }
    // The table spells every word, so the rule looks for what is there.
    EXPECT_EQ(inTable.size(), 6);
    EXPECT_EQ(found, QStringList());
}

// Every target the project compiles builds under Qt's strict defines: no silent
// conversion between QString and 8-bit text or URLs, and concatenations made as
// builders, so that one kept past its operands fails under the sanitizers. The
// configure step lists the targets (tests/structure/CMakeLists.txt).
TEST(Structure, EveryTargetBuildsUnderQtsStrictDefines)
{
    QFile file(QStringLiteral(QUORBEL_TARGETS_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList loose;
    int targets = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        ++targets;
        if (words[1] != "strict")
            loose.append(QString::fromUtf8(words[0]));
    }
    EXPECT_GT(targets, 20);
    EXPECT_EQ(loose, QStringList());
}

namespace {

QByteArray codeOnly(const QByteArray& src);

// A class or struct of a source with its body, inside its outer braces.
struct ClassBody
{
    QString keyword; // "class" or "struct"
    QString name;
    QString body;
};

QList<ClassBody> classBodies(const QString& text)
{
    static const QRegularExpression classStart(QStringLiteral(R"(\b(class|struct)\s+(\w+)[^;{()]*\{)"));
    QList<ClassBody> out;
    for (auto c = classStart.globalMatch(text); c.hasNext();) {
        const auto m = c.next();
        // Up to the matching brace.
        const qsizetype open = m.capturedEnd() - 1;
        qsizetype close = open;
        for (int depth = 0; close < text.size(); ++close) {
            if (text[close] == u'{')
                ++depth;
            else if (text[close] == u'}' && --depth == 0)
                break;
        }
        out.append({m.captured(1), m.captured(2), text.mid(open + 1, close - open - 1)});
    }
    return out;
}

// The parts of a class body under each access label ("Q_SIGNALS", "public",
// ...), each running to the next label; what comes before the first label is
// under `first`.
QList<std::pair<QString, QString>> sections(const QString& body, const QString& first)
{
    static const QRegularExpression label(
        QStringLiteral(R"(^\s*(Q_SIGNALS|signals|public|protected|private)\b[^:\n]*:(?!:))"),
        QRegularExpression::MultilineOption);
    QList<std::pair<QString, QString>> out;
    QString access = first;
    qsizetype from = 0;
    for (auto s = label.globalMatch(body); s.hasNext();) {
        const auto m = s.next();
        out.append({access, body.mid(from, m.capturedStart() - from)});
        access = m.captured(1);
        from = m.capturedEnd();
    }
    out.append({access, body.mid(from)});
    return out;
}

} // namespace

namespace {

// The signals each class of a source declares, by class name.
QList<std::pair<QString, QStringList>> declaredSignals(const QString& text)
{
    static const QRegularExpression signal(QStringLiteral(R"(\bvoid\s+(\w+)\s*\()"));
    QList<std::pair<QString, QStringList>> found;
    for (const ClassBody& c : classBodies(text)) {
        QStringList names;
        for (const auto& [access, part] : sections(c.body, QString()))
            if (access == QLatin1String("Q_SIGNALS") || access == QLatin1String("signals"))
                for (auto d = signal.globalMatch(part); d.hasNext();)
                    names.append(d.next().captured(1));
        if (!names.isEmpty())
            found.append({c.name, names});
    }
    return found;
}

} // namespace

TEST(Structure, SignalsAreReadFromTheirSectionsOnly)
{
    const QString text
        = QStringLiteral("class A final : public QObject\n{\n    Q_OBJECT\npublic:\n    void set();\nQ_SIGNALS:\n"
                         "    void changed();\n    void itemsChanged(int n);\nprivate:\n    void changed(int);\n};\n"
                         "class B : public QObject\n{\nprivate:\n    void changed();\n};\n"
                         "struct C\n{\nsignals:\n    void readChanged();\n};\n");
    const QList<std::pair<QString, QStringList>> expected {
        {QStringLiteral("A"), {QStringLiteral("changed"), QStringLiteral("itemsChanged")}},
        {QStringLiteral("C"), {QStringLiteral("readChanged")}},
    };
    EXPECT_EQ(declaredSignals(text), expected);
}

// A view connects to the group it shows; a bare `changed()` says nothing of what
// changed, so every view of the class would rebuild for every change.
TEST(Structure, NoClassSendsACatchAllChanged)
{
    QStringList found;
    int withSignals = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        for (const auto& [name, names] : declaredSignals(source.text)) {
            ++withSignals;
            if (names.contains(QStringLiteral("changed")))
                found.append(source.path + QStringLiteral(": ") + name);
        }
    }
    EXPECT_GT(withSignals, 20);
    EXPECT_EQ(found, QStringList());
}

// A seam (what an object asks of another) is handed in when the object is
// made: a class has no public function member to assign later, and no set...
// or on... member that takes a function (a std::function, a name for one, or a
// struct that holds one).
// Structs of services handed to a constructor hold them; a test's own hook is
// named ...ForTesting. The widget kit's clicks and the platform's event
// callbacks are no seams between parts of the application, so ui/ and
// platform/ are not read.
TEST(Structure, SeamsAreHandedInAtConstruction)
{
    static const QRegularExpression alias(QStringLiteral(R"(\busing\s+(\w+)\s*=\s*std::function<)"));
    QStringList functionTypes {QStringLiteral(R"(std::function<.*>)")};
    for (const SourceFile& source : sourceFiles(QStringLiteral("src")))
        for (auto m = alias.globalMatch(source.text); m.hasNext();)
            functionTypes.append(QStringLiteral(R"((?:\w+::)?)") + m.next().captured(1));
    ASSERT_GT(functionTypes.size(), 10);
    const auto memberOf = [](const QStringList& types) {
        return QRegularExpression(QStringLiteral(R"(^\s*(?:const\s+)?(?:)") + types.join(u'|')
                + QStringLiteral(R"()\s+(\w+)\s*(?:=[^;]*)?;)"),
            QRegularExpression::MultilineOption);
    };
    // A struct that holds a function (a set of actions) is a seam as well.
    const QRegularExpression holdsFunction = memberOf(functionTypes);
    QStringList seamStructs;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src")))
        for (const ClassBody& c : classBodies(QString::fromUtf8(codeOnly(source.bytes))))
            if (c.keyword == QLatin1String("struct") && holdsFunction.match(c.body).hasMatch())
                seamStructs.append(QStringLiteral(R"((?:\w+::)?)") + c.name + QStringLiteral(R"(\b)"));
    ASSERT_GT(seamStructs.size(), 5);
    functionTypes += seamStructs;
    const QString function = QStringLiteral(R"((?:const\s+)?(?:)") + functionTypes.join(u'|') + QStringLiteral(")");
    const QRegularExpression member = memberOf(functionTypes);
    const QRegularExpression setter(
        QStringLiteral(R"(\b((?:set|on)[A-Z]\w*)\s*\(\s*)") + function + QStringLiteral(R"(\W)"));
    QStringList found;
    int classes = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString folder = folderOf(source.path);
        if (!source.path.endsWith(QLatin1String(".h")) || folder == QLatin1String("ui")
            || folder == QLatin1String("platform"))
            continue;
        const QString code = QString::fromUtf8(codeOnly(source.bytes));
        for (const ClassBody& c : classBodies(code)) {
            if (c.keyword != QLatin1String("class"))
                continue;
            ++classes;
            // Only the class's own members: nested bodies (its structs, inline
            // functions, default lambdas) blanked.
            QString own = c.body;
            for (int depth = 0; QChar & ch : own) {
                const bool brace = ch == u'{' || ch == u'}';
                depth += ch == u'{' ? 1 : ch == u'}' ? -1 : 0;
                if ((depth > 0 || brace) && ch != u'\n')
                    ch = u' ';
            }
            for (const auto& [access, part] : sections(own, QStringLiteral("private"))) {
                if (access != QLatin1String("public"))
                    continue;
                const QString at = source.path + QStringLiteral(": ") + c.name + QStringLiteral("::");
                for (auto m = member.globalMatch(part); m.hasNext();)
                    found.append(at + m.next().captured(1));
                for (auto m = setter.globalMatch(part); m.hasNext();) {
                    const QString name = m.next().captured(1);
                    if (!name.endsWith(QLatin1String("ForTesting")))
                        found.append(at + name);
                }
            }
        }
    }
    EXPECT_GT(classes, 100);
    EXPECT_EQ(found, QStringList());
}

namespace {

// The code of a source: comments, string and character literals and
// preprocessor lines blanked, newlines kept, so that only code braces remain.
QByteArray codeOnly(const QByteArray& src)
{
    QByteArray out = src;
    const qsizetype n = src.size();
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < std::min(to, n); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    const auto isWord = [&](qsizetype k) { return k >= 0 && (std::isalnum(uchar(src[k])) || src[k] == '_'); };
    bool lineStart = true;
    for (qsizetype i = 0; i < n;) {
        const char c = src[i];
        qsizetype end = -1;
        if (lineStart && c == '#') {
            for (end = i; end < n && src[end] != '\n';)
                end += src[end] == '\\' ? 2 : 1;
            blank(i, end);
        } else if (c == '/' && src.mid(i, 2) == "//") {
            end = src.indexOf('\n', i);
            end = end < 0 ? n : end;
            blank(i, end);
        } else if (c == '/' && src.mid(i, 2) == "/*") {
            end = src.indexOf("*/", i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isdigit(uchar(src[i - 1]))))) {
            qsizetype word = i;
            while (isWord(word - 1))
                --word;
            const QByteArray prefix = src.mid(word, i - word);
            if (c == '"' && (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR")) {
                const qsizetype open = src.indexOf('(', i);
                const QByteArray close = ')' + src.mid(i + 1, open - i - 1) + '"';
                const qsizetype at = open < 0 ? -1 : src.indexOf(close, open);
                end = at < 0 ? n : at + close.size();
            } else {
                for (end = i + 1; end < n && src[end] != c && src[end] != '\n';)
                    end += src[end] == '\\' ? 2 : 1;
                end = std::min(end + 1, n);
            }
            blank(i + 1, end - 1);
        }
        if (end >= 0) {
            i = std::max(end, i + 1);
            continue;
        }
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
        ++i;
    }
    return out;
}

// The first parenthesis of a declaration's head outside template brackets
// (an operator's own symbol aside), or -1.
qsizetype parameterList(const QByteArray& head)
{
    static const QRegularExpression op(QStringLiteral(R"(\boperator\b)"));
    const auto m = op.match(QString::fromLatin1(head));
    if (m.hasMatch())
        return head.indexOf('(', m.capturedEnd() + 1);
    int depth = 0;
    for (qsizetype k = 0; k < head.size(); ++k) {
        if (head[k] == '<')
            ++depth;
        else if (head[k] == '>')
            depth = std::max(0, depth - 1);
        else if (head[k] == '(' && depth == 0)
            return k;
    }
    return -1;
}

enum class Brace { scope, function, block, initializer };

// What a brace at namespace or class level opens, given the text since the last
// declaration ended and the character before the brace.
Brace braceAfter(const QByteArray& rawHead, char before)
{
    static const QRegularExpression classLike(QStringLiteral(R"(\b(namespace|class|struct|union|enum)\b)"));
    static const QRegularExpression assignment(QStringLiteral(R"((?<![=!<>])=(?!=))"));
    static const QRegularExpression initializerList(QStringLiteral(R"(\)\s*(const\s*)?:(?!:))"));
    const QByteArray head = rawHead.simplified();
    const qsizetype p = parameterList(head);
    if (p < 0) {
        const bool scope
            = head.isEmpty() || head.startsWith("extern") || classLike.match(QString::fromLatin1(head)).hasMatch();
        return scope ? Brace::scope : Brace::block;
    }
    const QString before_p = QString::fromLatin1(head.left(p));
    if (assignment.match(before_p).hasMatch() && !before_p.contains(QLatin1String("operator")))
        return Brace::block;
    // In a constructor's initializer list, `m_x {` opens a member's value, `) {` the body.
    if (initializerList.match(QString::fromLatin1(head.mid(p))).hasMatch()
        && (std::isalnum(uchar(before)) || before == '_' || before == '>'))
        return Brace::initializer;
    return Brace::function;
}

struct FunctionSpan
{
    int first = 0;
    int last = 0;
    bool operator==(const FunctionSpan&) const = default;
};

// The functions defined at namespace or class level, from the first line of
// their declaration to their closing brace; lambdas and local classes count
// as part of the function they sit in.
QList<FunctionSpan> functionSpans(const QByteArray& source)
{
    static const QRegularExpression accessLabel(
        QStringLiteral(R"((?:^|[\s)])(?:(?:public|protected|private)(?:\s+(?:Q_SLOTS|slots))?|Q_SIGNALS|signals)$)"));
    const QByteArray text = codeOnly(source);
    QList<FunctionSpan> out;
    QList<Brace> stack;
    QList<int> starts;
    int inBody = 0;
    int paren = 0;
    int line = 1;
    qsizetype headStart = 0;
    int headLine = 0;
    const auto newHead = [&](qsizetype at) {
        headStart = at;
        headLine = 0;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            ++line;
        else if (c == '(')
            ++paren;
        else if (c == ')')
            paren = std::max(0, paren - 1);
        if (inBody > 0) {
            if (c == '{') {
                stack.append(Brace::block);
                ++inBody;
            } else if (c == '}' && !stack.isEmpty()) {
                const Brace kind = stack.takeLast();
                --inBody;
                if (kind == Brace::function)
                    out.append({starts.takeLast(), line});
                if (inBody == 0 && kind != Brace::initializer)
                    newHead(i + 1);
            }
            continue;
        }
        if (headLine == 0 && !std::isspace(uchar(c)) && c != '{' && c != '}' && c != ';')
            headLine = line;
        if (c == ';' && paren == 0) {
            newHead(i + 1);
        } else if (c == ':' && paren == 0 && text.mid(i, 2) != "::" && (i == 0 || text[i - 1] != ':')
            && accessLabel.match(QString::fromLatin1(text.mid(headStart, i - headStart).simplified())).hasMatch()) {
            newHead(i + 1);
        } else if (c == '{') {
            qsizetype last = i - 1;
            while (last >= 0 && std::isspace(uchar(text[last])))
                --last;
            const Brace kind = paren > 0 ? Brace::block
                                         : braceAfter(text.mid(headStart, i - headStart), last < 0 ? ' ' : text[last]);
            stack.append(kind);
            if (kind == Brace::scope) {
                newHead(i + 1);
                continue;
            }
            ++inBody;
            if (kind == Brace::function)
                starts.append(headLine > 0 ? headLine : line);
        } else if (c == '}') {
            if (!stack.isEmpty())
                stack.takeLast();
            newHead(i + 1);
        }
    }
    return out;
}

} // namespace

TEST(Structure, FunctionSpansAreReadFromTheCodeAlone)
{
    struct Case
    {
        const char* name;
        QByteArray source;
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

TEST(Structure, NoFunctionInSourcesOrTestsRunsOver100Lines)
{
    QStringList found;
    int functions = 0;
    for (const QString& folder : {QStringLiteral("src"), QStringLiteral("tests")}) {
        for (const SourceFile& source : sourceFiles(folder)) {
            for (const FunctionSpan& span : functionSpans(source.bytes)) {
                ++functions;
                if (span.last - span.first + 1 > 100)
                    found.append(folder + u'/' + source.path
                        + QStringLiteral(":%1 (%2 lines)").arg(span.first).arg(span.last - span.first + 1));
            }
        }
    }
    EXPECT_GT(functions, 5000);
    EXPECT_EQ(found, QStringList());
}

// A class's lines are its header's and those of every source that is its own
// (same name) or includes the header first: the way a class spread over several
// sources is written here.
TEST(Structure, NoClassRunsOver800LinesInItsHeaderAndTheSourcesThatIncludeItFirst)
{
    static const QRegularExpression firstInclude(
        QStringLiteral(R"(^#include "([^"]+)\.h")"), QRegularExpression::MultilineOption);
    const QDir src(sourceDir());
    QHash<QString, int> lines;
    QHash<QString, int> files;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        QString owner = unitOf(source.path);
        if (source.path.endsWith(QLatin1String(".cpp"))
            && !QFileInfo::exists(src.filePath(owner + QStringLiteral(".h")))) {
            const auto m = firstInclude.match(source.text);
            if (m.hasMatch())
                owner = m.captured(1);
        }
        lines[owner] += int(source.bytes.count('\n'));
        ++files[owner];
    }
    QStringList found;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        if (it.value() > 800)
            found.append(it.key() + QStringLiteral(": %1 lines in %2 files").arg(it.value()).arg(files[it.key()]));
    found.sort();
    EXPECT_GT(std::count_if(files.cbegin(), files.cend(), [](int n) { return n > 2; }), 3);
    EXPECT_EQ(found, QStringList());
}

// The process's environment (its variables, the home, temporary and desktop
// folders) is read where the application starts, into the ProgramEnvironment value
// it hands in; a feature reads only what it was given, so a test gives its
// own.
TEST(Structure, OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment)
{
    static const QRegularExpression read(QStringLiteral(
        R"(\b(qgetenv|qEnvironmentVariable\w*|getenv|secure_getenv|QDir::homePath|QDir::home|QDir::tempPath|)"
        R"(QDir::temp|QProcessEnvironment::systemEnvironment|QStandardPaths::writableLocation|)"
        R"(QStandardPaths::standardLocations|QStandardPaths::locate\w*)\s*\()"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : sourceFiles(QStringLiteral("src"))) {
        const QString folder = folderOf(source.path);
        if (folder == QLatin1String("platform") || folder == QLatin1String("app") || folder.isEmpty())
            continue;
        ++files;
        const QByteArray code = codeOnly(source.bytes);
        const QStringList lines = QString::fromUtf8(code).split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (read.match(lines[i]).hasMatch())
                found.append(source.path + QStringLiteral(":%1: ").arg(i + 1) + lines[i].trimmed());
        }
    }
    EXPECT_GT(files, 300);
    EXPECT_EQ(found, QStringList());
}

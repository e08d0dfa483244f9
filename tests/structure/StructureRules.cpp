#include "StructureRules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace Structure {

namespace {

// A reader that finds too little sees nothing: said as a violation, so that
// the checkout and every plant fail alike.
void expectAtLeast(QStringList& found, const char* what, qsizetype seen, qsizetype least)
{
    if (seen < least)
        found.append(QStringLiteral("the reader found only %1 %2").arg(seen).arg(QLatin1String(what)));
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

bool inPlatformOrApp(const QString& path)
{
    const QString folder = folderOf(path);
    return folder == QLatin1String("platform") || folder == QLatin1String("app");
}

} // namespace

QStringList featureFoldersIncludingTheApplication(const SourceTree& tree)
{
    return violations(tree, [](const Include& i) {
        const QString folder = folderOf(i.file);
        return i.quoted && i.target.startsWith(QLatin1String("app/")) && !folder.isEmpty()
            && folder != QLatin1String("app");
    });
}

// The notch reads the models it does not draw through its feed: of the
// feature models and the terminals it includes only value headers.
QStringList notchIncludesBehindItsFeed(const SourceTree& tree)
{
    return violations(tree, [&](const Include& i) {
        if (!i.quoted || folderOf(i.file) != QLatin1String("notch") || !tree.isProjectFile(i.target))
            return false;
        const QString to = folderOf(i.target);
        const bool behind = tierOf(to) == tierOf(QStringLiteral("agents")) || to == QLatin1String("terminals");
        return behind && !valueHeaders().contains(i.target);
    });
}

QStringList backendIncludesOutsideThePlatform(const SourceTree& tree)
{
    return violations(tree, [](const Include& i) { return isBackendHeader(i) && !inPlatformOrApp(i.file); });
}

// A call of the C library's system interface, whatever the file includes: one
// qualified with the global scope (the house's way of writing them), or one of
// the names nothing else is called.
QStringList rawSystemCallsOutsideThePlatform(const SourceTree& tree)
{
    static const QRegularExpression call(QStringLiteral(
        R"((?<![\w>:.])::[a-z_][a-z0-9_]*\s*\(|(?<![\w>:.~])(?:fork|vfork|exec[lv]p?e?|_exit|pipe2|dup2|dup3|kill|)"
        R"(killpg|waitpid|waitid|wait4|setsid|setpgid|getpgid|getuid|geteuid|getgid|getegid|getpid|getppid|fcntl|)"
        R"(ioctl|lstat|fstat|fstatat|statx|fchmod|fchown|lchown|unlink|unlinkat|rmdir|mkdirat|mkdtemp|mkstemp|openat|)"
        R"(renameat2?|readlink|readlinkat|symlink|ftruncate|fsync|fdatasync|opendir|fdopendir|readdir|closedir|)"
        R"(getpwuid|getpwnam|getgrgid|sigaction|sigprocmask|pthread_sigmask|socketpair|setsockopt|getsockopt|)"
        R"(accept4|recvmsg|sendmsg|recvfrom|sendto|getaddrinfo|inotify_\w+|epoll_\w+|eventfd|timerfd_\w+|signalfd|)"
        R"(memfd_create|mmap|munmap|prctl|syscall|posix_spawnp?|usleep|nanosleep|getrlimit|setrlimit|sysconf|isatty|)"
        R"(tcgetattr|tcsetattr|pread|pwrite|popen|pclose)\s*\()"));
    QStringList found = codeLinesMatching(tree, QStringLiteral("src"), call,
        [](const QString& path) { return folderOf(path) != QLatin1String("platform"); });
    // The platform does make them: the reader sees them there.
    expectAtLeast(found, "system calls in platform/",
        codeLinesMatching(tree, QStringLiteral("src"), call,
            [](const QString& path) { return folderOf(path) == QLatin1String("platform"); })
            .size(),
        50);
    return found;
}

QStringList backendsOrFakesInPlatformInterfaces(const SourceTree& tree)
{
    // Backends of the interfaces are in platform/linux/.
    QStringList found = violations(tree, [](const Include& i) {
        return i.file.startsWith(QLatin1String("platform/")) && i.file.count(u'/') == 1 && isBackendHeader(i);
    });
    // Fakes live with the tests and are never built into the product.
    static const QRegularExpression fake(QStringLiteral(R"(\b(class|struct)\s+Fake[A-Z]\w*)"));
    for (const SourceFile& source : tree.src)
        if (fake.match(source.text).hasMatch())
            found.append(source.path + QStringLiteral(": a fake"));
    return found;
}

QStringList includesAgainstTheTiers(const SourceTree& tree)
{
    return violations(tree, [&](const Include& i) {
        if (!i.quoted || !tree.isProjectFile(i.target))
            return false;
        const QString from = folderOf(i.file);
        const QString to = folderOf(i.target);
        if (from == to || below(from).contains(to))
            return false;
        return tierOf(from) != tierOf(to) || !valueHeaders().contains(i.target);
    });
}

// What a folder offers its siblings is plain values: a value header holds no
// QObject and includes nothing of its own tier but other value headers.
QStringList valueHeadersHoldingMoreThanValues(const SourceTree& tree)
{
    static const QRegularExpression qobject(QStringLiteral(R"(\bQ_OBJECT\b|\bQ_GADGET\b|:\s*public\s+QObject\b)"));
    QStringList found;
    for (const QString& header : valueHeaders()) {
        const SourceFile* source = tree.find(header);
        if (!source)
            found.append(header + QStringLiteral(": no such header"));
        else if (qobject.match(source->text).hasMatch())
            found.append(header + QStringLiteral(": a QObject"));
    }
    found += violations(tree, [&](const Include& i) {
        return valueHeaders().contains(i.file) && i.quoted && tree.isProjectFile(i.target)
            && tierOf(folderOf(i.target)) == tierOf(folderOf(i.file)) && !valueHeaders().contains(i.target);
    });
    return found;
}

QStringList modelsIncludingViews(const SourceTree& tree)
{
    // The models library as each folder's sources.cmake lists it.
    QSet<QString> models;
    QSet<QString> views;
    static const QRegularExpression block(QStringLiteral(R"(target_sources\((quorbel_\w+) PRIVATE\s+([^)]*)\))"));
    for (const SourceFile& list : tree.sourceLists) {
        for (auto match = block.globalMatch(list.text); match.hasNext();) {
            const auto m = match.next();
            QSet<QString>* into = m.captured(1) == QLatin1String("quorbel_models") ? &models
                : m.captured(1) == QLatin1String("quorbel_views")                  ? &views
                                                                                   : nullptr;
            if (!into)
                continue;
            for (const QString& line : m.captured(2).split(u'\n')) {
                const QString entry = line.section(u'#', 0, 0).trimmed();
                if (!entry.isEmpty())
                    into->insert(unitOf(entry));
            }
        }
    }
    QStringList found;
    if (!models.contains(QStringLiteral("agents/Agents")) || !views.contains(QStringLiteral("ui/Text")))
        found.append(QStringLiteral("the source lists name no models or no views"));
    static const QStringList viewFolders
        = {QStringLiteral("ui"), QStringLiteral("notch"), QStringLiteral("app"), QStringLiteral("onboarding")};
    found += violations(tree, [&](const Include& i) {
        if (!models.contains(unitOf(i.file)))
            return false;
        if (!i.quoted)
            return i.target.startsWith(QLatin1String("QtWidgets")) || i.target == QLatin1String("QWidget");
        return views.contains(unitOf(i.target)) || viewFolders.contains(folderOf(i.target));
    });
    return found;
}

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

QStringList foldersIncludingEachOtherInACircle(const SourceTree& tree)
{
    // Neither in the table nor in the sources as they are.
    QHash<QString, QSet<QString>> table;
    for (auto it = layers().cbegin(); it != layers().cend(); ++it)
        table[it.key()] = QSet<QString>(it.value().cbegin(), it.value().cend());
    QStringList found = circles(table);
    QHash<QString, QSet<QString>> actual;
    QHash<std::pair<QString, QString>, QString> firstInclude;
    for (const Include& i : includes(tree)) {
        if (!i.quoted || !tree.isProjectFile(i.target) || folderOf(i.target) == folderOf(i.file))
            continue;
        actual[folderOf(i.file)].insert(folderOf(i.target));
        firstInclude.insert({folderOf(i.file), folderOf(i.target)}, i.file + QStringLiteral(" -> ") + i.target);
    }
    // Each circle with the includes that make it, so the line names the file.
    for (const QString& circle : circles(actual)) {
        const QStringList members = circle.split(u'+');
        QStringList edges;
        for (const QString& from : members)
            for (const QString& to : members)
                if (actual.value(from).contains(to))
                    edges.append(firstInclude.value({from, to}));
        edges.sort();
        found.append(circle + QStringLiteral(": ") + edges.join(QStringLiteral(", ")));
    }
    return found;
}

// Each folder logs under categories of its own, declared in one place
// (<folder>/Logging.h, the platform's in platform/Log.h) and borrowed by no
// other folder, so a line's category says where it came from.
QStringList borrowedLoggingCategories(const SourceTree& tree)
{
    QStringList found = violations(tree, [](const Include& i) {
        return i.quoted && i.target.endsWith(QLatin1String("/Logging.h")) && folderOf(i.target) != folderOf(i.file);
    });
    static const QRegularExpression category(
        QStringLiteral(R"re(\bQ_(DECLARE_)?LOGGING_CATEGORY\s*\(\s*\w+\s*(,\s*"([^"]*)")?)re"));
    int defined = 0;
    for (const SourceFile& source : tree.src) {
        const QString unit = unitOf(source.path);
        const bool home
            = unit == folderOf(source.path) + QStringLiteral("/Logging") || unit == QLatin1String("platform/Log");
        for (auto match = category.globalMatch(source.text); match.hasNext();) {
            const auto m = match.next();
            if (!home)
                found.append(source.path + QStringLiteral(": ") + m.captured(0));
            if (m.hasCaptured(3)) {
                ++defined;
                if (!m.captured(3).startsWith(QLatin1String("app.quorbel.")))
                    found.append(source.path + QStringLiteral(": ") + m.captured(0));
            }
        }
    }
    expectAtLeast(found, "logging categories", defined, 6);
    return found;
}

// Tests live beside what they test: a test file's first include of src/ is of
// its own folder, and what several test folders share lives in tests/support/
// rather than being reached with "../". The application's roads (tests/app and
// each folder's xvfb/, which start the real program) take what they need.
QStringList testsAwayFromWhatTheyTest(const SourceTree& tree)
{
    static const QRegularExpression line(
        QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"), QRegularExpression::MultilineOption);
    static const QStringList roads = {QStringLiteral("app"), QStringLiteral("structure"), QStringLiteral("support")};
    QStringList found;
    int checked = 0;
    for (const SourceFile& source : tree.tests) {
        const QString& path = source.path;
        const QString folder = folderOf(path);
        QStringList targets;
        for (auto match = line.globalMatch(source.text); match.hasNext();)
            targets.append(match.next().captured(1));
        for (const QString& target : targets)
            if (target.startsWith(QLatin1String("../")))
                found.append(path + QStringLiteral(" -> ") + target);
        if (!path.endsWith(QLatin1String("Test.cpp")) || roads.contains(folder)
            || path.contains(QLatin1String("/xvfb/")))
            continue;
        ++checked;
        if (!layers().contains(folder) || folder.isEmpty()) {
            found.append(path + QStringLiteral(": no such folder in src/"));
            continue;
        }
        const auto first = std::find_if(
            targets.cbegin(), targets.cend(), [&](const QString& target) { return tree.isProjectFile(target); });
        if (first != targets.cend() && folderOf(*first) != folder)
            found.append(path + QStringLiteral(" tests first ") + *first);
    }
    expectAtLeast(found, "test files", checked, 50);
    return found;
}

// Work handed elsewhere comes back bound to the object that asked for it
// (Dispatch::then, handBack, a context object, a cancelled timer), never
// through a QPointer kept for the occasion: to itself, to the context it was
// given, or to an object it was lent, which the assembly makes to outlive it.
// Any QPointer made from a value in place is such a guard, with its type
// spelled or deduced, in a declaration, an assignment or a lambda's capture.
QStringList selfGuards(const SourceTree& tree)
{
    static const QRegularExpression guard(
        QStringLiteral(R"(\bQPointer\b\s*(?:<[^;<>]*(?:<[^;<>]*>[^;<>]*)*>)?\s*(?:\w+\s*)?[({]|)"
                       R"(\bQPointer\b\s*(?:<[^;<>]*(?:<[^;<>]*>[^;<>]*)*>)?\s*\w+\s*=\s*(?:this|context)\b)"));
    return codeLinesMatching(tree, QStringLiteral("src"), guard, [](const QString&) { return true; });
}

// Process-wide services are picked in one place and handed in from there:
// outside the platform layer and the application's assembly no call reaches
// shared(), current(), standard(), system() or instance() of a type of ours,
// nor the application object (QCoreApplication::instance(), qApp), and no
// header declares a static setter, nor a setter or test hook as a free function
// (one sets what a file keeps for all), whatever its name: a free "use..."
// taking one value sets as much as "set...".
QStringList processWideLookups(const SourceTree& tree)
{
    static const QRegularExpression defined(QStringLiteral(R"(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{])"));
    static const QRegularExpression lookup(
        QStringLiteral(R"(\b(\w+)\s*::\s*(?:shared|current|standard|system|instance)\s*\(\s*\))"));
    static const QRegularExpression application(
        QStringLiteral(R"(\bQ(?:Core|Gui|)Application\s*::\s*instance\s*\(|\bqApp\b|\bqGuiApp\b)"));
    static const QRegularExpression setter(QStringLiteral(R"(\bstatic\s+void\s+set\w*\s*\()"));
    // A declaration at namespace scope starts its line; members are indented.
    static const QRegularExpression freeSetter(
        QStringLiteral(R"(^(?!\s)(?!return\b)[\w:<>,\s*&]*?\b(?:set[A-Z_]\w*|\w+ForTesting)\s*\()"));
    static const QRegularExpression freeUser(
        QStringLiteral(R"(^void\s+use[A-Z_]\w*\s*\(\s*(?:const\s+)?[\w:<>]+\s*&?\s*\w*\s*\))"));
    QHash<QString, QStringList> code;
    QSet<QString> ours;
    for (const SourceFile& source : tree.src) {
        const QString text = QString::fromUtf8(codeOnly(source.bytes));
        for (auto match = defined.globalMatch(text); match.hasNext();)
            ours.insert(match.next().captured(1));
        code.insert(source.path, text.split(u'\n'));
    }
    QStringList found;
    if (!ours.contains(QStringLiteral("Clock")) || !ours.contains(QStringLiteral("ProcessProbe"))
        || ours.contains(QStringLiteral("QDir")))
        found.append(QStringLiteral("the reader does not tell our types from Qt's"));
    for (auto source = code.cbegin(); source != code.cend(); ++source) {
        if (inPlatformOrApp(source.key()))
            continue;
        const QStringList& lines = source.value();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString at = source.key() + QStringLiteral(":%1: ").arg(i + 1);
            for (auto calls = lookup.globalMatch(lines[i]); calls.hasNext();) {
                const auto c = calls.next();
                if (ours.contains(c.captured(1)))
                    found.append(at + c.captured(0));
            }
            if (application.match(lines[i]).hasMatch())
                found.append(at + lines[i].trimmed());
            if (source.key().endsWith(QLatin1String(".h"))
                && (setter.match(lines[i]).hasMatch() || freeSetter.match(lines[i]).hasMatch()
                    || freeUser.match(lines[i]).hasMatch()))
                found.append(at + lines[i].trimmed());
        }
    }
    found.sort();
    return found;
}

// GoogleTest's assertions expand to an if-else: under an `if` without braces
// GCC warns of an ambiguous else, and the test build stops at warnings. The
// clang build does not say so, hence this rule.
QStringList assertionsUnderABracelessIf(const SourceTree& tree)
{
    static const QRegularExpression header(QStringLiteral(R"(^\s*(\}\s*)?(else\s+)?if\s*\(.*\)\s*(//.*)?$)"));
    static const QRegularExpression assertion(QStringLiteral(R"(^\s*(EXPECT|ASSERT)_[A-Z_]+\s*\()"));
    static const QRegularExpression elseLine(QStringLiteral(R"(^\s*else\b)"));
    QStringList found;
    int files = 0;
    for (const QString& folder : {QStringLiteral("tests"), QStringLiteral("bench")}) {
        for (const SourceFile& source : tree.folder(folder)) {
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
    expectAtLeast(found, "test files", files, 50);
    return found;
}

// Each key of the user defaults is spelled once, in its Setting declaration
// (settings/ for the preferences, the owning model for its own stored state):
// outside settings/ no call on the user defaults names a key at all, neither by
// a literal nor by a constant or variable holding it. A receiver is anything
// named like the defaults, or declared in the file as UserDefaults.
QStringList userDefaultsKeysNamedOutsideTheirDeclarations(const SourceTree& tree)
{
    static const QRegularExpression access(QStringLiteral(
        R"(\b((?:UserDefaults::)?\w+)(?:\(\))?\s*(?:\.|->)\s*)"
        R"((?:set|remove|object|boolean|integer|number|string|stringList|dictionary|data|date|hasStoredValue)\s*\()"));
    static const QRegularExpression declared(
        QStringLiteral(R"(\bUserDefaults\b\s*(?:const\s*)?[&*]*\s*(?:const\s*)?(\w+)\s*[;=,)({])"));
    static const QRegularExpression namedLikeDefaults(QStringLiteral(R"(^\w*[dD]efaults$|^UserDefaults::standard$)"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : tree.src) {
        if (folderOf(source.path) == QLatin1String("settings"))
            continue;
        ++files;
        QSet<QString> receivers;
        for (auto m = declared.globalMatch(source.text); m.hasNext();)
            receivers.insert(m.next().captured(1));
        for (auto m = access.globalMatch(source.text); m.hasNext();) {
            const auto call = m.next();
            const QString receiver = call.captured(1);
            if (receivers.contains(receiver) || namedLikeDefaults.match(receiver).hasMatch())
                found.append(
                    source.path + QStringLiteral(":%1").arg(source.text.left(call.capturedStart()).count(u'\n') + 1));
        }
    }
    expectAtLeast(found, "sources", files, 100);
    return found;
}

// A preference has one door, the Settings object: its getter, its setter and
// its change signal. A declaration read or written around it elsewhere would
// change the setting without a word to those who show it.
QStringList settingsReadAroundTheirDoor(const SourceTree& tree)
{
    static const QRegularExpression key(QStringLiteral(R"(\bSettings\s*::\s*Keys\b)"));
    return codeLinesMatching(tree, QStringLiteral("src"), key,
        [](const QString& path) { return folderOf(path) != QLatin1String("settings"); });
}

// GitHub's words for the states of pull requests, reviews, checks and runs are
// read into enumerations where its answers are parsed, in github/; elsewhere
// the code switches on the enumerations.
QStringList gitHubStateWordsOutsideGitHub(const SourceTree& tree)
{
    static const QRegularExpression word(QStringLiteral(
        R"re(QLatin1String\("(OPEN|MERGED|CLOSED|CONFLICTING|MERGEABLE|UNKNOWN|CHANGES_REQUESTED|APPROVED|)re"
        R"re(REVIEW_REQUIRED|PENDING|EXPECTED|SUCCESS|FAILURE|ERROR|COMMENTED|DISMISSED|CLEAN|HAS_HOOKS|UNSTABLE|)re"
        R"re(DIRTY|BEHIND|BLOCKED|completed|in_progress|failure|timed_out|action_required|startup_failure|)re"
        R"re(cancelled|success)"\))re"));
    QStringList found;
    for (const SourceFile& source : tree.src) {
        if (folderOf(source.path) == QLatin1String("github"))
            continue;
        const QStringList lines = source.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (word.match(lines[i]).hasMatch())
                found.append(source.path + QStringLiteral(":%1").arg(i + 1));
    }
    return found;
}

// A review verdict is read from claude's word once, into ReviewVerdict, and
// shown through the one table of looks: its words, and GitHub's review events
// they post as, are spelled in that table's file and nowhere else in src/.
QStringList verdictWordsOutsideTheTable(const SourceTree& tree)
{
    static const QString table = QStringLiteral("reviews/ReviewVerdict.cpp");
    static const QRegularExpression word(
        QStringLiteral(R"re("(approve|request_changes|comment|APPROVE|REQUEST_CHANGES|COMMENT)")re"));
    QStringList found;
    QSet<QString> inTable;
    for (const SourceFile& source : tree.src) {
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
    expectAtLeast(found, "verdict words in the table", inTable.size(), 6);
    return found;
}

// Every target the project compiles builds under Qt's strict defines: no silent
// conversion between QString and 8-bit text or URLs, and concatenations made as
// builders, so that one kept past its operands fails under the sanitizers. The
// configure step lists the targets (tests/structure/CMakeLists.txt).
QStringList targetsWithoutStrictDefines(const SourceTree& tree)
{
    QStringList loose;
    int targets = 0;
    for (const QByteArray& line : tree.targets.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        ++targets;
        if (words[1] != "strict")
            loose.append(QString::fromUtf8(words[0]));
    }
    expectAtLeast(loose, "targets", targets, 20);
    return loose;
}

// A view connects to the group it shows; a bare `changed()` says nothing of what
// changed, so every view of the class would rebuild for every change.
QStringList catchAllChangedSignals(const SourceTree& tree)
{
    QStringList found;
    int withSignals = 0;
    for (const SourceFile& source : tree.src) {
        for (const auto& [name, names] : declaredSignals(source.text)) {
            ++withSignals;
            if (names.contains(QStringLiteral("changed")))
                found.append(source.path + QStringLiteral(": ") + name);
        }
    }
    expectAtLeast(found, "classes with signals", withSignals, 21);
    return found;
}

// A seam (what an object asks of another) is handed in when the object is
// made: a class has no public function member to assign later, and no set...
// or on... member that takes a function (a std::function, a name for one, or a
// struct that holds one).
// Structs of services handed to a constructor hold them; a test's own hook is
// named ...ForTesting. The widget kit's clicks and the platform's event
// callbacks are no seams between parts of the application, so ui/ and
// platform/ are not read.
QStringList seamsAssignedAfterConstruction(const SourceTree& tree)
{
    static const QRegularExpression alias(QStringLiteral(R"(\busing\s+(\w+)\s*=\s*std::function<)"));
    QStringList functionTypes {QStringLiteral(R"(std::function<.*>)")};
    for (const SourceFile& source : tree.src)
        for (auto m = alias.globalMatch(source.text); m.hasNext();)
            functionTypes.append(QStringLiteral(R"((?:\w+::)?)") + m.next().captured(1));
    const auto memberOf = [](const QStringList& types) {
        return QRegularExpression(QStringLiteral(R"(^\s*(?:const\s+)?(?:)") + types.join(u'|')
                + QStringLiteral(R"()\s+(\w+)\s*(?:=[^;]*)?;)"),
            QRegularExpression::MultilineOption);
    };
    // A struct that holds a function (a set of actions) is a seam as well.
    const QRegularExpression holdsFunction = memberOf(functionTypes);
    QStringList seamStructs;
    for (const SourceFile& source : tree.src)
        for (const ClassBody& c : classBodies(QString::fromUtf8(codeOnly(source.bytes))))
            if (c.keyword == QLatin1String("struct") && holdsFunction.match(c.body).hasMatch())
                seamStructs.append(QStringLiteral(R"((?:\w+::)?)") + c.name + QStringLiteral(R"(\b)"));
    functionTypes += seamStructs;
    const QString function = QStringLiteral(R"((?:const\s+)?(?:)") + functionTypes.join(u'|') + QStringLiteral(")");
    const QRegularExpression member = memberOf(functionTypes);
    const QRegularExpression setter(
        QStringLiteral(R"(\b((?:set|on)[A-Z]\w*)\s*\(\s*)") + function + QStringLiteral(R"(\W)"));
    QStringList found;
    expectAtLeast(found, "function types", functionTypes.size(), 11);
    expectAtLeast(found, "structs of functions", seamStructs.size(), 6);
    int classes = 0;
    for (const SourceFile& source : tree.src) {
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
    expectAtLeast(found, "classes", classes, 101);
    return found;
}

QStringList functionsOver100Lines(const SourceTree& tree)
{
    QStringList found;
    int functions = 0;
    for (const QString& folder : {QStringLiteral("src"), QStringLiteral("tests")}) {
        for (const SourceFile& source : tree.folder(folder)) {
            for (const FunctionSpan& span : functionSpans(source.bytes)) {
                ++functions;
                if (span.last - span.first + 1 > 100)
                    found.append(folder + u'/' + source.path
                        + QStringLiteral(":%1 (%2 lines)").arg(span.first).arg(span.last - span.first + 1));
            }
        }
    }
    expectAtLeast(found, "functions", functions, 5001);
    return found;
}

// A class's lines are its header's and those of every source that is its own
// (same name) or includes the header first: the way a class spread over several
// sources is written here.
QStringList classesOver800Lines(const SourceTree& tree)
{
    static const QRegularExpression firstInclude(
        QStringLiteral(R"(^#include "([^"]+)\.h")"), QRegularExpression::MultilineOption);
    QHash<QString, int> lines;
    QHash<QString, int> files;
    for (const SourceFile& source : tree.src) {
        QString owner = unitOf(source.path);
        if (source.path.endsWith(QLatin1String(".cpp")) && !tree.isProjectFile(owner + QStringLiteral(".h"))) {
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
    expectAtLeast(found, "classes spread over three files or more",
        std::count_if(files.cbegin(), files.cend(), [](int n) { return n > 2; }), 4);
    return found;
}

// The process's environment (its variables, the home, temporary and desktop
// folders, the PATH programs are found along, the working folder) is read
// where the application starts, into the ProgramEnvironment value it hands in;
// a feature reads only what it was given, so a test gives its own.
QStringList processEnvironmentReads(const SourceTree& tree)
{
    static const QRegularExpression read(QStringLiteral(
        R"(\b(qgetenv|qEnvironmentVariable\w*|getenv|secure_getenv|QDir::homePath|QDir::home|QDir::tempPath|)"
        R"(QDir::temp|QDir::current\w*|QDir::setCurrent|QProcessEnvironment::systemEnvironment|)"
        R"(QStandardPaths::writableLocation|QStandardPaths::standardLocations|QStandardPaths::locate\w*|)"
        R"(QStandardPaths::findExecutable)\s*\()"));
    QStringList found;
    int files = 0;
    for (const SourceFile& source : tree.src)
        files += inPlatformOrApp(source.path) || folderOf(source.path).isEmpty() ? 0 : 1;
    found = codeLinesMatching(tree, QStringLiteral("src"), read,
        [](const QString& path) { return !inPlatformOrApp(path) && !folderOf(path).isEmpty(); });
    expectAtLeast(found, "sources outside the platform", files, 301);
    return found;
}

// Where a rule depends on the time, the time comes from the Clock handed in,
// so that a test moves it rather than waiting for it.
QStringList systemTimeReads(const SourceTree& tree)
{
    static const QRegularExpression now(
        QStringLiteral(R"(\bQDateTime\s*::\s*current\w*\s*\(|\bQDate\s*::\s*currentDate\s*\(|)"
                       R"(\bQTime\s*::\s*currentTime\s*\(|\bsystem_clock\s*::\s*now\s*\()"));
    return codeLinesMatching(
        tree, QStringLiteral("src"), now, [](const QString& path) { return !inPlatformOrApp(path); });
}

QSet<QString> foldersBelow(const QString& folder)
{
    return below(folder);
}

QStringList placedFolders()
{
    QStringList out = layers().keys();
    out.sort();
    return out;
}

QHash<QString, QSet<QString>> tierTable()
{
    QHash<QString, QSet<QString>> table;
    for (auto it = layers().cbegin(); it != layers().cend(); ++it)
        table[it.key()] = QSet<QString>(it.value().cbegin(), it.value().cend());
    return table;
}

// A packager copies the README's cmake example: it builds the program alone
// (the tests and benchmarks are gigabytes and most of the build time), in a
// folder git ignores, so the checkout stays clean.
QStringList readmeConfiguresBuildingTestsOrIntoATrackedFolder(const SourceTree& tree)
{
    QString readme;
    QList<QRegularExpression> ignored;
    for (const SourceFile& file : tree.top) {
        if (file.path == QLatin1String("README.md"))
            readme = file.text;
        if (file.path != QLatin1String(".gitignore"))
            continue;
        for (const QString& line : file.text.split(u'\n')) {
            QString name = line.trimmed();
            if (name.isEmpty() || name.startsWith(u'#'))
                continue;
            while (name.startsWith(u'/'))
                name.remove(0, 1);
            while (name.endsWith(u'/'))
                name.chop(1);
            ignored.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(name)));
        }
    }
    static const QRegularExpression configure(QStringLiteral(R"(cmake\s+-S\s+\S+\s+-B\s+(\S+)([^`\n]*))"));
    QStringList wrong;
    int found = 0;
    auto it = configure.globalMatch(readme);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        ++found;
        const QString example = QStringLiteral("README.md: ") + m.captured(0).trimmed();
        const QString folder = m.captured(1);
        const QString options = m.captured(2);
        if (!options.contains(QLatin1String("-DQUORBEL_TESTS=OFF"))
            && !options.contains(QLatin1String("-DBUILD_TESTING=OFF")))
            wrong.append(example + QStringLiteral(": builds the tests"));
        if (std::none_of(ignored.cbegin(), ignored.cend(),
                [&](const QRegularExpression& r) { return r.match(folder).hasMatch(); }))
            wrong.append(example + QStringLiteral(": ") + folder + QStringLiteral(" is not ignored"));
    }
    expectAtLeast(wrong, "cmake examples in README.md", found, 1);
    return wrong;
}

const QList<NamedRule>& rules()
{
    static const QList<NamedRule> table {
        {"NoFeatureFolderIncludesTheApplication", featureFoldersIncludingTheApplication},
        {"TheNotchReachesNoModelBehindItsFeed", notchIncludesBehindItsFeed},
        {"OnlyThePlatformAndTheApplicationReachTheLinuxBackends", backendIncludesOutsideThePlatform},
        {"OnlyThePlatformMakesRawSystemCalls", rawSystemCallsOutsideThePlatform},
        {"PlatformInterfacesHoldNoBackendAndNoFakes", backendsOrFakesInPlatformInterfaces},
        {"EachFolderIncludesOnlyTheFoldersBelowIt", includesAgainstTheTiers},
        {"ValueHeadersHoldOnlyValues", valueHeadersHoldingMoreThanValues},
        {"ModelsIncludeNoViews", modelsIncludingViews},
        {"NoFoldersIncludeEachOtherInACircle", foldersIncludingEachOtherInACircle},
        {"EachFolderLogsUnderItsOwnCategories", borrowedLoggingCategories},
        {"TestsLiveBesideWhatTheyTest", testsAwayFromWhatTheyTest},
        {"NoSourceKeepsASelfGuard", selfGuards},
        {"OnlyThePlatformAndTheApplicationReachProcessWideServices", processWideLookups},
        {"AssertionsUnderAnIfHaveBraces", assertionsUnderABracelessIf},
        {"UserDefaultsKeysAreNamedOnlyThroughTheirDeclarations", userDefaultsKeysNamedOutsideTheirDeclarations},
        {"EachPreferenceHasOneDoor", settingsReadAroundTheirDoor},
        {"GitHubsStateWordsAreReadOnlyInTheGitHubFolder", gitHubStateWordsOutsideGitHub},
        {"VerdictWordsAreSpelledOnlyInTheVerdictTable", verdictWordsOutsideTheTable},
        {"EveryTargetBuildsUnderQtsStrictDefines", targetsWithoutStrictDefines},
        {"NoClassSendsACatchAllChanged", catchAllChangedSignals},
        {"SeamsAreHandedInAtConstruction", seamsAssignedAfterConstruction},
        {"NoFunctionInSourcesOrTestsRunsOver100Lines", functionsOver100Lines},
        {"NoClassRunsOver800LinesInItsHeaderAndTheSourcesThatIncludeItFirst", classesOver800Lines},
        {"OnlyThePlatformAndTheApplicationReadTheProcesssEnvironment", processEnvironmentReads},
        {"TimeComesFromTheClockHandedIn", systemTimeReads},
        {"TheReadmesConfigureExamplesBuildNoTestsInAnIgnoredFolder", readmeConfiguresBuildingTestsOrIntoATrackedFolder},
    };
    return table;
}

} // namespace Structure

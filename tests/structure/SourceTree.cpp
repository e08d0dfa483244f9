/*
 * Loads the checkout's source files into memory and answers questions about them by scanning their
 * text. The tree is read once by checkout(), and the queries take a tree as an argument, so they
 * run just as well on an altered copy made by with(). Scans that must not be misled by comments or
 * literals go through codeOnly(), which blanks those without moving anything, so offsets and line
 * numbers still fit the file. Everything rests on regular expressions and brace counting, not on a
 * parser: macros are not expanded and conditional sections are not evaluated.
 */
#include "SourceTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <map>

namespace Structure {

namespace {

QString checkoutDir()
{
    // The macro is a string literal naming a folder one level inside the checkout; cleanPath folds
    // the "/.." away, so "/a/b/.." becomes "/a".
    return QDir::cleanPath(QStringLiteral(QUORBEL_SOURCE_DIR) + QStringLiteral("/.."));
}

// Every file matching `patterns` under a folder of the checkout, sorted by path.
QList<SourceFile> readFolder(const QString& folder, const QStringList& patterns, QStringList& unreadable)
{
    QList<SourceFile> files;
    const QDir root(checkoutDir() + u'/' + folder);
    QDirIterator it(root.path(), patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Paths are kept relative to the folder, with forward slashes, so "src/ui/A.h" is known as
        // "ui/A.h". Lookups have to use that form.
        const QString path = root.relativeFilePath(file.fileName());
        if (path.contains(QLatin1String("node_modules/")))
            continue;
        // A file that cannot be read is noted, with its folder in front, and the walk goes on; the
        // caller decides what that means.
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable.append(folder + u'/' + path);
            continue;
        }
        const QByteArray bytes = file.readAll();
        files.append({path, bytes, QString::fromUtf8(bytes)});
    }
    // The directory walk promises no order, and SourceTree::find searches src by halves, so the
    // sorting by path is required.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

// The first parenthesis of a declaration's head outside template brackets
// (an operator's own symbol aside), or -1.
qsizetype parameterList(const QByteArray& head)
{
    static const QRegularExpression op(QStringLiteral(R"(\boperator\b)"));
    // Latin-1 turns each byte into one character, so a position in the match is also a position in
    // the bytes. UTF-8 would shift it after any non-ASCII character.
    const auto m = op.match(QString::fromLatin1(head));
    if (m.hasMatch())
        return head.indexOf('(', m.capturedEnd() + 1);
    // In `std::function<void(int)> make(int n)` the first parenthesis lies inside the angle
    // brackets and is passed over; the one after `make` is returned. The depth stops at zero, so
    // the `>` of an arrow cannot hide a later parenthesis.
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

// A scope holds further declarations and is searched; a function's body becomes a span; a block is
// skipped over; an initializer is a member's value, after which the same declaration goes on.
enum class Brace { scope, function, block, initializer };

// What a brace at namespace or class level opens, given the text since the last
// declaration ended and the character before the brace.
Brace braceAfter(const QByteArray& rawHead, char before)
{
    static const QRegularExpression classLike(QStringLiteral(R"(\b(namespace|class|struct|union|enum)\b)"));
    // Matches a single `=` and not the one in `==`, `!=`, `<=` or `>=`.
    static const QRegularExpression assignment(QStringLiteral(R"((?<![=!<>])=(?!=))"));
    static const QRegularExpression initializerList(QStringLiteral(R"(\)\s*(const\s*)?:(?!:))"));
    // Folds line breaks and runs of spaces into one space, so a head spread over several lines is
    // judged like one on a single line.
    const QByteArray head = rawHead.simplified();
    const qsizetype p = parameterList(head);
    // Without a parameter list, `struct Point` opens a scope and `int table[] =` a block.
    if (p < 0) {
        const bool scope
            = head.isEmpty() || head.startsWith("extern") || classLike.match(QString::fromLatin1(head)).hasMatch();
        return scope ? Brace::scope : Brace::block;
    }
    // In `auto f = [](int x)` the `=` comes before the first parenthesis, so the brace belongs to
    // a value and not to a function. An operator's own `=` must not count, hence the exception.
    const QString before_p = QString::fromLatin1(head.left(p));
    if (assignment.match(before_p).hasMatch() && !before_p.contains(QLatin1String("operator")))
        return Brace::block;
    // In a constructor's initializer list, `m_x {` opens a member's value, `) {` the body.
    if (initializerList.match(QString::fromLatin1(head.mid(p))).hasMatch()
        && (std::isalnum(uchar(before)) || before == '_' || before == '>'))
        return Brace::initializer;
    // In `A(int a) : m_a {a} {` the first brace follows a letter and is an initializer; the second
    // follows `}` and arrives here as the body.
    return Brace::function;
}

} // namespace

// Any name not listed, "src" among them, gives the src files. with() chooses by the same names, so
// the two have to be changed together.
const QList<SourceFile>& SourceTree::folder(const QString& name) const
{
    if (name == QLatin1String("tests"))
        return tests;
    if (name == QLatin1String("bench"))
        return bench;
    if (name == QLatin1String("lists"))
        return sourceLists;
    if (name == QLatin1String("top"))
        return top;
    return src;
}

const SourceFile* SourceTree::find(const QString& srcPath) const
{
    // Needs src sorted by path, which readFolder and with() both see to. The search stops at the
    // first path not less than the one sought, so a missing file lands on its neighbour or the
    // end, hence the comparison after it. The pointer is into this tree's list and lasts no longer
    // than that.
    const auto at = std::lower_bound(
        src.cbegin(), src.cend(), srcPath, [](const SourceFile& f, const QString& path) { return f.path < path; });
    return at != src.cend() && at->path == srcPath ? &*at : nullptr;
}

bool SourceTree::isProjectFile(const QString& path) const
{
    // Cleaned first, so that "ui/../core/A.h" finds "core/A.h".
    return find(QDir::cleanPath(path)) != nullptr;
}

SourceTree SourceTree::with(const QString& name, const QString& path, const QByteArray& text) const
{
    // Changes a copy and leaves this tree as it was, so the one shared by checkout() stays true to
    // the disk. Qt's lists share their data until written to, so only the changed list is really
    // copied.
    SourceTree out = *this;
    if (name == QLatin1String("targets")) {
        // The targets are a single text: the addition goes at its end, and the path is not used.
        out.targets += text;
        return out;
    }
    QList<SourceFile>& files = name == QLatin1String("tests") ? out.tests
        : name == QLatin1String("bench")                      ? out.bench
        : name == QLatin1String("lists")                      ? out.sourceLists
        : name == QLatin1String("top")                        ? out.top
                                                              : out.src;
    // A file already at this path is replaced, so a path stays unique in its list; the sorting
    // afterwards keeps find() working.
    files.removeIf([&](const SourceFile& f) { return f.path == path; });
    files.append({path, text, QString::fromUtf8(text)});
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return out;
}

const SourceTree& checkout()
{
    // Built at the first call and kept for the life of the process, so files changed later are not
    // seen. Read failures are gathered in `unreadable` and do not stop the loading.
    static const SourceTree tree = [] {
        SourceTree t;
        const QStringList code {QStringLiteral("*.h"), QStringLiteral("*.cpp")};
        t.src = readFolder(QStringLiteral("src"), code, t.unreadable);
        t.tests = readFolder(QStringLiteral("tests"), code, t.unreadable);
        t.bench = readFolder(QStringLiteral("bench"), code, t.unreadable);
        t.sourceLists = readFolder(QStringLiteral("src"), {QStringLiteral("sources.cmake")}, t.unreadable);
        for (const QString& name : {QStringLiteral("README.md"), QStringLiteral(".gitignore")}) {
            QFile file(checkoutDir() + u'/' + name);
            if (!file.open(QIODevice::ReadOnly)) {
                t.unreadable.append(name);
                continue;
            }
            const QByteArray bytes = file.readAll();
            t.top.append({name, bytes, QString::fromUtf8(bytes)});
        }
        QFile targets(QStringLiteral(QUORBEL_TARGETS_FILE));
        if (targets.open(QIODevice::ReadOnly))
            t.targets = targets.readAll();
        else
            t.unreadable.append(targets.fileName());
        return t;
    }();
    return tree;
}

QList<Include> includes(const SourceTree& tree)
{
    QList<Include> out;
    // Runs on the plain text because codeOnly() blanks preprocessor lines. A line starting with
    // `//` cannot match, as `#` must be the first thing on it. `"ui/A.h"` gives the target ui/A.h
    // and true for quoted, `<QDir>` gives QDir and false.
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"), QRegularExpression::MultilineOption);
    for (const SourceFile& source : tree.src) {
        auto match = line.globalMatch(source.text);
        while (match.hasNext()) {
            const auto m = match.next();
            out.append({source.path, m.captured(2), m.captured(1) == QLatin1String("\"")});
        }
    }
    return out;
}

QStringList violations(const SourceTree& tree, const std::function<bool(const Include&)>& bad)
{
    QStringList out;
    for (const Include& i : includes(tree))
        if (bad(i))
            out.append(i.file + QStringLiteral(" -> ") + i.target);
    // Sorted to give the same list whatever the order of the includes; a header included twice by
    // one file is listed twice.
    out.sort();
    return out;
}

QString folderOf(const QString& path)
{
    // The first folder only: "ui/notch/A.cpp" gives "ui", and a file in no folder gives an empty
    // name.
    const qsizetype slash = path.indexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString unitOf(const QString& path)
{
    // A header and its source share one unit: "ui/A.h" and "ui/A.cpp" both give "ui/A".
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? path : path.left(dot);
}

QStringList codeLinesMatching(const SourceTree& tree, const QString& folder, const QRegularExpression& pattern,
    const std::function<bool(const QString& path)>& take)
{
    QStringList found;
    for (const SourceFile& source : tree.folder(folder)) {
        if (!take(source.path))
            continue;
        // Blanking keeps the line breaks, so element i is line i + 1 of the file. The pattern
        // cannot match inside comments, literals or preprocessor lines, and a reported line shows
        // spaces where those stood.
        const QStringList lines = QString::fromUtf8(codeOnly(source.bytes)).split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (pattern.match(lines[i]).hasMatch())
                found.append(source.path + QStringLiteral(":%1: ").arg(i + 1) + lines[i].trimmed());
    }
    return found;
}

QByteArray codeOnly(const QByteArray& src)
{
    QByteArray out = src;
    const qsizetype n = src.size();
    // Leaves line breaks alone so that line numbers hold, and accepts an end beyond the text,
    // which the escape handling below can produce.
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < std::min(to, n); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    const auto isWord = [&](qsizetype k) { return k >= 0 && (std::isalnum(uchar(src[k])) || src[k] == '_'); };
    // True while a line has had nothing but spaces and tabs; a `#` starts a directive only then.
    bool lineStart = true;
    for (qsizetype i = 0; i < n;) {
        const char c = src[i];
        // Stays -1 for an ordinary character; otherwise it becomes the position just past the
        // stretch that was recognised.
        qsizetype end = -1;
        if (lineStart && c == '#') {
            // A backslash takes the next character with it, so a directive continued over a line
            // break is blanked to its real end.
            for (end = i; end < n && src[end] != '\n';)
                end += src[end] == '\\' ? 2 : 1;
            blank(i, end);
        } else if (c == '/' && src.mid(i, 2) == "//") {
            // Stops before the line break, which the main loop must still see to start a new line.
            end = src.indexOf('\n', i);
            end = end < 0 ? n : end;
            blank(i, end);
        } else if (c == '/' && src.mid(i, 2) == "/*") {
            end = src.indexOf("*/", i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isdigit(uchar(src[i - 1]))))) {
            // An apostrophe after a digit, as in 1'000, does not get here. The letters before the
            // quote are collected to tell a raw string from an ordinary one.
            qsizetype word = i;
            while (isWord(word - 1))
                --word;
            const QByteArray prefix = src.mid(word, i - word);
            if (c == '"' && (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR")) {
                // A raw string ends at its own delimiter: `R"x(` is closed only by `)x"`, and
                // backslashes or quotes in between mean nothing.
                const qsizetype open = src.indexOf('(', i);
                const QByteArray close = ')' + src.mid(i + 1, open - i - 1) + '"';
                const qsizetype at = open < 0 ? -1 : src.indexOf(close, open);
                end = at < 0 ? n : at + close.size();
            } else {
                // An escaped quote is stepped over. A line break ends the literal too, so an
                // unpaired quote spoils no more than its own line.
                for (end = i + 1; end < n && src[end] != c && src[end] != '\n';)
                    end += src[end] == '\\' ? 2 : 1;
                end = std::min(end + 1, n);
            }
            // The quotes stay and what is between them goes, so a brace or `//` in a string cannot
            // upset a later scan.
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

QList<FunctionSpan> functionSpans(const QByteArray& source)
{
    // Tells whether the text before a colon ends in an access label, so that `public:` does not
    // become part of the declaration after it.
    static const QRegularExpression accessLabel(
        QStringLiteral(R"((?:^|[\s)])(?:(?:public|protected|private)(?:\s+(?:Q_SLOTS|slots))?|Q_SIGNALS|signals)$)"));
    const QByteArray text = codeOnly(source);
    QList<FunctionSpan> out;
    // The kind of each open brace, innermost last. `starts` holds a line for each open function,
    // and `inBody` counts the open braces that are not scopes.
    QList<Brace> stack;
    QList<int> starts;
    int inBody = 0;
    int paren = 0;
    int line = 1;
    qsizetype headStart = 0;
    // Zero until the declaration's first character has been seen.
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
                // Inside a body every brace is a block, so lambdas and local classes belong to the
                // enclosing function and get no span of their own.
                stack.append(Brace::block);
                ++inBody;
            } else if (c == '}' && !stack.isEmpty()) {
                const Brace kind = stack.takeLast();
                --inBody;
                if (kind == Brace::function)
                    out.append({starts.takeLast(), line});
                // After a member's initializer the declaration is not over: its text and first
                // line are kept for the brace that opens the constructor's body.
                if (inBody == 0 && kind != Brace::initializer)
                    newHead(i + 1);
            }
            continue;
        }
        // Comments are already blank here, so a span starts at the declaration and not at the
        // comment above it.
        if (headLine == 0 && !std::isspace(uchar(c)) && c != '{' && c != '}' && c != ';')
            headLine = line;
        if (c == ';' && paren == 0) {
            newHead(i + 1);
        } else if (c == ':' && paren == 0 && text.mid(i, 2) != "::" && (i == 0 || text[i - 1] != ':')
            && accessLabel.match(QString::fromLatin1(text.mid(headStart, i - headStart).simplified())).hasMatch()) {
            newHead(i + 1);
        } else if (c == '{') {
            // The last character before the brace that is not a space, which braceAfter needs to
            // tell a member's value from a body.
            qsizetype last = i - 1;
            while (last >= 0 && std::isspace(uchar(text[last])))
                --last;
            const Brace kind = paren > 0 ? Brace::block
                                         : braceAfter(text.mid(headStart, i - headStart), last < 0 ? ' ' : text[last]);
            stack.append(kind);
            // A scope is not counted in `inBody`, so the scan goes on looking for functions inside
            // the namespace or class.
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

QList<ClassBody> classBodies(const QString& text)
{
    // A forward declaration is passed over because its semicolon comes before any brace; a list of
    // base classes is allowed. Matching resumes just inside the brace, so a nested class gets an
    // entry too, and its text is also in the outer one's body.
    static const QRegularExpression classStart(QStringLiteral(R"(\b(class|struct)\s+(\w+)[^;{()]*\{)"));
    QList<ClassBody> out;
    for (auto c = classStart.globalMatch(text); c.hasNext();) {
        const auto m = c.next();
        // Up to the matching brace.
        const qsizetype open = m.capturedEnd() - 1;
        // Starts on the opening brace, which brings the depth to 1. If the brace is never closed,
        // the body is the rest of the text.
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

QList<std::pair<QString, QString>> sections(const QString& body, const QString& first)
{
    // Takes `public Q_SLOTS:` as "public", since only the first word is captured, and ignores a
    // word followed by `::`.
    static const QRegularExpression label(
        QStringLiteral(R"(^\s*(Q_SIGNALS|signals|public|protected|private)\b[^:\n]*:(?!:))"),
        QRegularExpression::MultilineOption);
    QList<std::pair<QString, QString>> out;
    // The text before the first label has no access of its own, so the caller names it. A body
    // without labels comes back as one section under that name.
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

QList<std::pair<QString, QStringList>> declaredSignals(const QString& text)
{
    static const QRegularExpression signal(QStringLiteral(R"(\bvoid\s+(\w+)\s*\()"));
    QList<std::pair<QString, QStringList>> found;
    for (const ClassBody& c : classBodies(text)) {
        QStringList names;
        // Only sections labelled as signals are searched, so other void methods are left out, and
        // so is a class that declares no signals.
        for (const auto& [access, part] : sections(c.body, QString()))
            if (access == QLatin1String("Q_SIGNALS") || access == QLatin1String("signals"))
                for (auto d = signal.globalMatch(part); d.hasNext();)
                    names.append(d.next().captured(1));
        if (!names.isEmpty())
            found.append({c.name, names});
    }
    return found;
}

} // namespace Structure

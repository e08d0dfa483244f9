#pragma once

// The checkout as the structure rules read it: the sources of src/, tests/ and
// bench/, the folders' source lists, the configured targets and the README and
// .gitignore at the top, each read once.
// A rule is a function of such a tree, so that it can be run on the checkout
// and on a copy with one violation planted in it.
#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace Structure {

// A .h or .cpp (or a folder's sources.cmake): its path relative to the folder
// it was listed under, and its contents.
struct SourceFile
{
    QString path;
    QByteArray bytes;
    QString text;
};

struct SourceTree
{
    QList<SourceFile> src; // relative to src/
    QList<SourceFile> tests; // relative to tests/
    QList<SourceFile> bench; // relative to bench/
    QList<SourceFile> sourceLists; // src/**/sources.cmake, relative to src/
    QList<SourceFile> top; // README.md and .gitignore of the checkout's own folder
    QByteArray targets; // "name strict" or "name loose" per line
    QStringList unreadable; // files that could not be read, "src/..."

    const QList<SourceFile>& folder(const QString& name) const;
    const SourceFile* find(const QString& srcPath) const;
    // Whether `path` (relative to src/) is a file of src/.
    bool isProjectFile(const QString& path) const;
    // A copy with `text` as the file at `path` of folder `name` ("src",
    // "tests", "bench", "lists" or "top"), in place of the one there; for "targets",
    // with `text` added to the list of targets.
    SourceTree with(const QString& name, const QString& path, const QByteArray& text) const;
};

// The checkout this test was built from.
const SourceTree& checkout();

// One include: `file` (relative to src/) names `target`.
struct Include
{
    QString file;
    QString target; // as written: "agents/Agents.h", "xcb/xcb.h", "QDBusConnection"
    bool quoted = true;
};
QList<Include> includes(const SourceTree& tree);

// The includes of the tree matching `bad`, as "file -> target", sorted.
QStringList violations(const SourceTree& tree, const std::function<bool(const Include&)>& bad);

// "agents" of "agents/Agents.h"; "" for main.cpp.
QString folderOf(const QString& path);
// A file and its header or implementation are one unit: "agents/Agents".
QString unitOf(const QString& path);

// The code of a source: comments, string and character literals and
// preprocessor lines blanked, newlines kept.
QByteArray codeOnly(const QByteArray& src);

// Each line of the code of a source matching `pattern`, as "path:line: text",
// in the files of `folder` that `take` accepts.
QStringList codeLinesMatching(const SourceTree& tree, const QString& folder, const QRegularExpression& pattern,
    const std::function<bool(const QString& path)>& take);

// A class or struct of a source with its body, inside its outer braces.
struct ClassBody
{
    QString keyword; // "class" or "struct"
    QString name;
    QString body;
};
QList<ClassBody> classBodies(const QString& text);

// The parts of a class body under each access label ("Q_SIGNALS", "public",
// ...), each running to the next label; what comes before the first label is
// under `first`.
QList<std::pair<QString, QString>> sections(const QString& body, const QString& first);

// The signals each class of a source declares, by class name.
QList<std::pair<QString, QStringList>> declaredSignals(const QString& text);

struct FunctionSpan
{
    int first = 0;
    int last = 0;
    bool operator==(const FunctionSpan&) const = default;
};

// The functions defined at namespace or class level, from the first line of
// their declaration to their closing brace; lambdas and local classes count
// as part of the function they sit in.
QList<FunctionSpan> functionSpans(const QByteArray& source);

} // namespace Structure

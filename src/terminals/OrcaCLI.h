#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

struct ProgramEnvironment;

// The orca command-line tool, which answers every command with one JSON object.
namespace OrcaCLI {

struct Result
{
    bool ok = false;
    QJsonObject result;
    std::optional<QString> error;
    bool operator==(const Result&) const = default;
};

// The orca tool: the one in the program's ORCA_CLI_BIN_DIR, else the one in
// Orca's install folders (the home's too), else an orca on the program's PATH
// that is Orca's own. Never another program of that name, which is never run.
std::optional<QString> path(const ProgramEnvironment& program);
// Whether an executable is Orca's tool, told from where it lives, without running it.
bool isOrcaTool(const QString& path);

// Runs one command of the tool at `cli`. None when the tool cannot be started,
// or printed no JSON object and exited non-zero. A tool that hangs is stopped
// after `timeoutSeconds`.
std::optional<Result> run(const QStringList& args, const QString& cli);
// The same with the tool at path(program); none when there is none.
std::optional<Result> run(const ProgramEnvironment& program, const QStringList& args);

inline constexpr double timeoutSeconds = 10.0;

// Free text for an option as one "--name=value" word: the tool's parser would
// take a separate value that begins with "-" for an option of its own.
inline QString option(const QString& name, const QString& value)
{
    return QStringLiteral("--") + name + QLatin1Char('=') + value;
}

// Reads one answer of the tool: its output and exit status.
std::optional<Result> parse(const QByteArray& output, int exitStatus);

} // namespace OrcaCLI

#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The orca command-line tool, which answers every command with one JSON object.
namespace OrcaCLI {

struct Result
{
    bool ok = false;
    QJsonObject result;
    std::optional<QString> error;
    bool operator==(const Result&) const = default;
};

// The orca tool: on PATH, else inside the application's usual install folders.
std::optional<QString> path();

// Runs one command of the tool at `cli` (or at path()). None when the tool cannot
// be found or started, or printed no JSON object and exited non-zero. A tool
// that hangs is stopped after `timeoutSeconds`.
std::optional<Result> run(const QStringList& args, const std::optional<QString>& cli = std::nullopt);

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

#include "terminals/OrcaCLI.h"

#include "platform/ProgramEnvironment.h"
#include "terminals/ProcessRunner.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

namespace OrcaCLI {

bool isOrcaTool(const QString& path)
{
    // The tool lives in the resources of Orca's own install; a link to it on
    // PATH is followed there. The name alone proves nothing: Debian's orca is
    // the GNOME screen reader, which starts speaking when run with arguments
    // it does not know.
    const QString real = QFileInfo(path).canonicalFilePath();
    return !real.isEmpty() && real.endsWith(QLatin1String("/resources/bin/orca"), Qt::CaseInsensitive);
}

std::optional<QString> path(const ProgramEnvironment& program)
{
    QStringList candidates;
    // The tool Orca gives its own terminals, when Quorbel was started in one.
    if (const QString given = program.variable(QStringLiteral("ORCA_CLI_BIN_DIR")); !given.isEmpty())
        candidates << given + QStringLiteral("/orca");
    candidates << QStringLiteral("/opt/Orca/resources/bin/orca")
               << QStringLiteral("/Applications/Orca.app/Contents/Resources/bin/orca");
    if (!program.home.isEmpty())
        candidates << program.home + QStringLiteral("/Applications/Orca.app/Contents/Resources/bin/orca");
    if (const auto found = ProcessRunner::findExecutable(program, QString(), candidates))
        return found;
    const QString onPath = program.findExecutable(QStringLiteral("orca"));
    if (!onPath.isEmpty() && isOrcaTool(onPath))
        return onPath;
    return std::nullopt;
}

std::optional<Result> parse(const QByteArray& output, int exitStatus)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        if (exitStatus == 0)
            return Result {true, {}, std::nullopt};
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    Result r;
    const QJsonValue ok = o.value(QLatin1String("ok"));
    r.ok = ok.isBool() ? ok.toBool() : exitStatus == 0;
    r.result = o.value(QLatin1String("result")).toObject();
    const QJsonValue err = o.value(QLatin1String("error"));
    if (err.isObject()) {
        const QJsonValue message = err.toObject().value(QLatin1String("message"));
        if (message.isString())
            r.error = message.toString();
    } else if (err.isString()) {
        r.error = err.toString();
    }
    return r;
}

std::optional<Result> run(const QStringList& args, const QString& cli)
{
    const ProcessRunner::Output out = ProcessRunner::run(cli, args, timeoutSeconds, false);
    if (out.status == ProcessRunner::cannotStart)
        return std::nullopt;
    return parse(out.text.toUtf8(), out.status);
}

std::optional<Result> run(const ProgramEnvironment& program, const QStringList& args)
{
    const std::optional<QString> tool = path(program);
    if (!tool)
        return std::nullopt;
    return run(args, *tool);
}

} // namespace OrcaCLI

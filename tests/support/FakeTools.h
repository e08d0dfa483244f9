#pragma once

// Fake command-line tools for one test, written into a temporary folder that is
// put first on PATH. Each tool logs its arguments (and chosen variables) and
// answers from rules matched on its leading arguments.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

struct FakeRule
{
    FakeRule(QStringList prefix, QByteArray output, int status = 0, QString shell = {})
        : prefix(std::move(prefix))
        , output(std::move(output))
        , status(status)
        , shell(std::move(shell))
    {
    }
    QStringList prefix; // leading arguments to match; empty matches every call
    QByteArray output; // printed on standard output
    int status = 0;
    QString shell; // shell text run before answering (for example "sleep 30")
};

class FakeTools
{
public:
    using Rule = FakeRule;

    explicit FakeTools(bool onPath = true)
        : m_dir(QDir::tempPath() + QStringLiteral("/fake-tools-XXXXXX"))
    {
        if (onPath)
            m_path = std::make_unique<PathPrepend>(m_dir.path());
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static QString quoted(const QString& s)
    {
        QString q = s;
        q.replace(QLatin1String("'"), QLatin1String("'\\''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    }

    // Writes the tool; calls that match no rule print `fallbackOutput` and exit
    // with `fallbackStatus`.
    QString add(const QString& name, const QList<Rule>& rules, const QByteArray& fallbackOutput = {},
        int fallbackStatus = 0, const QStringList& recordEnv = {})
    {
        const Rule fallback({}, fallbackOutput, fallbackStatus);
        const QString base = path(name);
        // The environment is recorded before the call: a test that waits for the
        // call then finds it whole.
        QString script = QStringLiteral("#!/bin/sh\n");
        if (!recordEnv.isEmpty()) {
            // One printf: one write, whole.
            QString format;
            QString values;
            for (const QString& var : recordEnv) {
                format += QStringLiteral("%s\\037");
                values += QStringLiteral(" \"%1=${%1-<unset>}\"").arg(var);
            }
            script += QStringLiteral("printf '") + format + QStringLiteral("\\036'") + values + QStringLiteral(" >> ")
                + quoted(base + QStringLiteral(".env")) + QLatin1Char('\n');
        }
        script += recordArgumentsShell(base + QStringLiteral(".log")) + QLatin1Char('\n');
        const auto answer = [&](const Rule& r, int index) -> QString {
            const QString out = base + QStringLiteral(".%1.out").arg(index);
            writeFile(out, r.output);
            return (r.shell.isEmpty() ? QString() : r.shell + QLatin1Char('\n')) + QStringLiteral("cat ") + quoted(out)
                + QStringLiteral("\nexit %1\n").arg(r.status);
        };
        for (int i = 0; i < rules.size(); ++i) {
            const Rule& r = rules[i];
            QString test = QStringLiteral("[ $# -ge %1 ]").arg(r.prefix.size());
            for (int a = 0; a < r.prefix.size(); ++a)
                test += QStringLiteral(" && [ \"$%1\" = %2 ]").arg(a + 1).arg(quoted(r.prefix[a]));
            script += QStringLiteral("if ") + test + QStringLiteral("; then\n") + answer(r, i) + QStringLiteral("fi\n");
        }
        script += answer(fallback, int(rules.size()));
        writeFile(base, script.toUtf8(), true);
        return base;
    }

    // The orca tool as Orca gives it to its terminals: named by ORCA_CLI_BIN_DIR
    // (for this object's lifetime), since an orca found on PATH alone is never run.
    QString addOrca(const QList<Rule>& rules, const QByteArray& fallbackOutput = {}, int fallbackStatus = 0)
    {
        if (!m_orcaDir)
            m_orcaDir = std::make_unique<OrcaDirSet>(dir());
        return add(QStringLiteral("orca"), rules, fallbackOutput, fallbackStatus);
    }

    // The arguments of every call so far, in order.
    QList<QStringList> calls(const QString& name) const { return readRecords(path(name) + QStringLiteral(".log")); }
    // "NAME=value" (or "NAME=<unset>") of the recorded variables, per call.
    QList<QStringList> environments(const QString& name) const
    {
        return readRecords(path(name) + QStringLiteral(".env"));
    }

private:
    // ORCA_CLI_BIN_DIR pointing at the tools, as before it when done.
    struct OrcaDirSet
    {
        explicit OrcaDirSet(const QString& dir)
            : had(qEnvironmentVariableIsSet("ORCA_CLI_BIN_DIR"))
            , old(qgetenv("ORCA_CLI_BIN_DIR"))
        {
            qputenv("ORCA_CLI_BIN_DIR", dir.toLocal8Bit());
        }
        ~OrcaDirSet()
        {
            if (had)
                qputenv("ORCA_CLI_BIN_DIR", old);
            else
                qunsetenv("ORCA_CLI_BIN_DIR");
        }
        bool had;
        QByteArray old;
    };

    QTemporaryDir m_dir;
    std::unique_ptr<PathPrepend> m_path;
    std::unique_ptr<OrcaDirSet> m_orcaDir;
};

} // namespace TestSupport

#pragma once

// A gsettings tool for one test, first on PATH: it keeps the keys the test
// seeds in a folder, answers "get" with the stored GVariant text, refuses keys
// that were never seeded (as a missing schema or key), and follows "monitor"
// by printing the lines the test appends with change(). Every call is logged.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class FakeGSettings
{
public:
    FakeGSettings()
        : m_dir(QDir::tempPath() + QStringLiteral("/fake-gsettings-XXXXXX"))
    {
        const QString script
            = QStringLiteral(R"SH(#!/bin/sh
dir=%1
%2
key="$dir/keys/$2 $3"
case "$1" in
get)
    [ -f "$key" ] || { echo "No such key" >&2; exit 1; }
    cat "$key"; echo ;;
set)
    [ -f "$key" ] || { echo "No such key" >&2; exit 1; }
    printf '%s' "$4" > "$key" ;;
monitor)
    [ -f "$key" ] || { echo "No such key" >&2; exit 1; }
    echo $$ >> "$dir/monitors"
    touch "$dir/changes"
    # Like the real tool it never notices that its reader went away.
    seen=0
    while :; do
        total=$(wc -l < "$dir/changes")
        if [ "$total" -gt "$seen" ]; then
            tail -n "+$((seen + 1))" "$dir/changes" | head -n "$((total - seen))"
            seen=$total
        fi
        sleep 0.05
    done ;;
*)
    exit 1 ;;
esac
)SH")
                  .arg(quoted(m_dir.path()), recordArgumentsShell(m_dir.filePath(QStringLiteral("calls"))));
        writeFile(m_dir.filePath(QStringLiteral("bin/gsettings")), script.toUtf8(), true);
        QDir().mkpath(m_dir.filePath(QStringLiteral("keys")));
        m_path = std::make_unique<PathPrepend>(m_dir.filePath(QStringLiteral("bin")));
    }

    // Seeds or overwrites a key with a value in GVariant text ("'file:///a.png'", "true").
    void seed(const QString& schema, const QString& key, const QString& value)
    {
        writeFile(keyFile(schema, key), value.toUtf8());
    }
    // The stored value; empty when the key was never seeded.
    QString value(const QString& schema, const QString& key) const
    {
        return QString::fromUtf8(readFile(keyFile(schema, key)));
    }
    // Tells the running monitors "key: value".
    void change(const QString& schema, const QString& key, const QString& value)
    {
        seed(schema, key, value);
        QFile f(m_dir.filePath(QStringLiteral("changes")));
        if (f.open(QIODevice::Append))
            f.write((key + QStringLiteral(": ") + value + QLatin1Char('\n')).toUtf8());
    }

    // The arguments of every call so far, in order.
    QList<QStringList> calls() const { return readRecords(m_dir.filePath(QStringLiteral("calls"))); }
    // The process ids of the monitors started so far.
    QList<qint64> monitors() const
    {
        QList<qint64> out;
        for (const QByteArray& line : readFile(m_dir.filePath(QStringLiteral("monitors"))).split('\n')) {
            if (!line.trimmed().isEmpty())
                out << line.trimmed().toLongLong();
        }
        return out;
    }
    // The bin folder that holds the tool (for a child's PATH).
    QString binDir() const { return m_dir.filePath(QStringLiteral("bin")); }

    // Only the calls that change a key, as "key value".
    QStringList sets() const
    {
        QStringList out;
        for (const QStringList& c : calls()) {
            if (c.size() == 4 && c.first() == QLatin1String("set"))
                out.append(c.at(2) + QLatin1Char(' ') + c.at(3));
        }
        return out;
    }

private:
    QString keyFile(const QString& schema, const QString& key) const
    {
        return m_dir.filePath(QStringLiteral("keys/") + schema + QLatin1Char(' ') + key);
    }
    static QString quoted(const QString& s)
    {
        QString q = s;
        q.replace(QLatin1String("'"), QLatin1String("'\\''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PathPrepend> m_path;
};

} // namespace TestSupport

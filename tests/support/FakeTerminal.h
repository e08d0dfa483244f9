#pragma once

// The user's side of a terminal launch: a login shell that runs its script with
// the fake tools on PATH, and terminal emulators that record their arguments and
// working folder and then run the command they were given.
#include "FakeTools.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QString>

namespace TestSupport {

// The POSIX shell text inside the login-shell wrapper that the launcher hands a
// terminal (the last argument): plain, or travelling encoded.
inline QString posixTextOf(const QString& wrapper)
{
    const QString head = QStringLiteral("exec /bin/sh -c '");
    if (!wrapper.startsWith(head) || !wrapper.endsWith(u'\''))
        return {};
    const QString inner = wrapper.mid(head.size(), wrapper.size() - head.size() - 1);
    static const QRegularExpression encoded(
        QStringLiteral("^eval \"\\$\\(printf %s ([A-Za-z0-9+/=]*) \\| base64 -d\\)\"$"));
    const auto m = encoded.match(inner);
    return m.hasMatch() ? QString::fromUtf8(QByteArray::fromBase64(m.captured(1).toLatin1())) : inner;
}

class FakeTerminal
{
public:
    explicit FakeTerminal(FakeTools& tools)
        : m_tools(tools)
    {
        qunsetenv("TERMINAL");
        m_shell = tools.dir() + QStringLiteral("/login-shell");
        setLoginPath(QStringLiteral("$PATH"));
        qputenv("SHELL", m_shell.toLocal8Bit());
    }
    ~FakeTerminal() { qunsetenv("SHELL"); }

    // The login shell's path.
    const QString& shell() const { return m_shell; }
    // What the login profile makes of PATH after the fake tools: by default the
    // PATH it was given; "/usr/bin:/bin" resets it as Debian's /etc/profile does.
    void setLoginPath(const QString& rest)
    {
        writeFile(m_shell,
            QStringLiteral("#!/bin/sh\nPATH=%1:%2\n[ \"$1\" = -lc ] && eval \"$2\"\nexit 0\n")
                .arg(m_tools.dir(), rest)
                .toUtf8(),
            true);
    }

    // A terminal that records, then runs what follows `runAfter` (its -e or --).
    QString add(const QString& name, const QString& runAfter = QStringLiteral("-e"))
    {
        return m_tools.add(name,
            {{{}, "", 0,
                QStringLiteral("pwd > ") + FakeTools::quoted(cwdFile(name))
                    + QStringLiteral("\nwhile [ $# -gt 0 ] && [ \"$1\" != ") + FakeTools::quoted(runAfter)
                    + QStringLiteral(" ]; do shift; done; shift; \"$@\"")}});
    }
    // The folder a terminal was started in; the fake writes it just after it
    // logs its call, so wait for it.
    QString cwd(const QString& name) const
    {
        QString out;
        TestSupport::waitUntil([&] { return !(out = QString::fromUtf8(readFile(cwdFile(name))).trimmed()).isEmpty(); });
        return out;
    }

private:
    QString cwdFile(const QString& name) const
    {
        return m_tools.dir() + QLatin1Char('/') + name + QStringLiteral(".cwd");
    }

    FakeTools& m_tools;
    QString m_shell;
};

} // namespace TestSupport

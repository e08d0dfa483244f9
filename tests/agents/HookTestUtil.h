#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <signal.h>
#include <unistd.h>

// Real clients of the hook server: the curl command line that goes into Claude
// Code's settings, and a raw socket for byte-exact checks.
namespace HookTest {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// A loopback port nothing listens on (bound, then released).
inline quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One hook command run the way Claude Code runs it: through the shell, with
// the hook's JSON on standard input.
class HookCall
{
public:
    HookCall(const QString& command, const QByteArray& input)
    {
        m_process.setProgram(QStringLiteral("/bin/sh"));
        m_process.setArguments({QStringLiteral("-c"), command});
        // Its own process group, so kill() ends curl too, as when Claude Code gives up on a hook.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        m_process.waitForStarted();
        m_process.write(input);
        m_process.closeWriteChannel();
    }
    ~HookCall()
    {
        if (m_process.state() != QProcess::NotRunning) {
            kill();
            m_process.waitForFinished();
        }
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    bool waitFinished(int ms = 15000)
    {
        return TestSupport::waitUntil([this] { return finished(); }, ms);
    }
    QByteArray output()
    {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void kill()
    {
        if (m_process.processId() > 0)
            ::kill(-pid_t(m_process.processId()), SIGKILL);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_out;
};

// Runs a hook command to its end; returns standard output.
inline QByteArray runHook(const QString& command, const QByteArray& input, int* exitCode = nullptr)
{
    HookCall call(command, input);
    call.waitFinished();
    if (exitCode)
        *exitCode = call.exitStatus() == QProcess::NormalExit ? call.exitCode() : -1;
    return call.output();
}

// A client socket on the main thread; the server runs on its own thread, so
// waiting here keeps both sides moving.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        TestSupport::waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        TestSupport::waitUntil([this] { return m_socket.bytesToWrite() == 0; });
    }
    bool waitClosed(int ms = 5000)
    {
        return TestSupport::waitUntil([this] { return m_closed; }, ms);
    }
    bool closed() const { return m_closed; }
    const QByteArray& received() const { return m_received; }
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// Tests in one process share the home: each starts without Claude Code profiles
// (and without the "elsewhere" folder that link targets live in).
inline void removeProfiles()
{
    const QString home = TestSupport::homeDir();
    const QStringList names
        = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String(".claude")) && name != QLatin1String("elsewhere"))
            continue;
        const QString path = home + QLatin1Char('/') + name;
        if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
}

inline QByteArray postRequest(const QByteArray& path, const QByteArray& body, const QByteArray& token = kToken)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sarnwick-Token: " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

} // namespace HookTest

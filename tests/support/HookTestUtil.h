#pragma once

#include "TestSupport.h"

#include "agents/ClaudeHooks.h"
#include "agents/HookToken.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Real clients of the hook server: the curl command line that goes into Claude
// Code's settings, and a raw socket for byte-exact checks.
namespace HookTest {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The permission bits of a file or folder (links not followed).
inline mode_t permissionBits(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// A private folder for one test's hook socket and token file.
class HookFolder
{
public:
    HookFolder()
        : m_dir(QDir::tempPath() + QStringLiteral("/hooks-XXXXXX"))
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
    }
    QString path() const { return m_dir.path(); }
    QString socketPath() const { return m_dir.filePath(QStringLiteral("hooks.sock")); }
    QString tokenFile() const { return m_dir.filePath(QStringLiteral("hook-token")); }
    // The endpoint hook commands use, with a token file holding `token`.
    ClaudeHooks::Endpoint endpoint(const QString& token = QString::fromLatin1(kToken)) const
    {
        HookToken::writeHeaderFile(tokenFile(), token);
        return {socketPath(), tokenFile()};
    }

private:
    QTemporaryDir m_dir;
};

// Whether a server accepts connections on the socket within the time: its file
// appears at bind(), a moment before it listens.
inline bool waitUntilAccepting(const QString& socketPath, int timeoutMs = TestSupport::kPatienceMs)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return TestSupport::waitUntil(
        [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool accepted
                = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            if (fd >= 0)
                ::close(fd);
            return accepted;
        },
        timeoutMs);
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
    bool waitFinished(int ms = TestSupport::kPatienceMs)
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
    explicit RawClient(const QString& socketPath)
    {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QLocalSocket::disconnected, [this] { m_closed = true; });
        m_socket.connectToServer(socketPath);
        TestSupport::waitUntil([this] { return m_socket.state() == QLocalSocket::ConnectedState; });
    }
    bool connected() const { return m_socket.state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        TestSupport::waitUntil([this] { return m_socket.bytesToWrite() == 0; });
    }
    bool waitClosed(int ms = TestSupport::kPatienceMs)
    {
        return TestSupport::waitUntil([this] { return m_closed; }, ms);
    }
    bool closed() const { return m_closed; }
    const QByteArray& received() const { return m_received; }
    void close() { m_socket.abort(); }

private:
    QLocalSocket m_socket;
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

#include "platform/UnixSocket.h"

#include "platform/ProgramEnvironment.h"

#include "TestSupport.h"
#include "fakes/StuckFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t socketFolderMode(const QString& path)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeDirOverride
{
public:
    explicit RuntimeDirOverride(const QByteArray& value)
        : m_old(qgetenv("XDG_RUNTIME_DIR"))
        , m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeDirOverride()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_old);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QByteArray m_old;
    bool m_had;
};

// The folder for the environment the process has now, as the application reads it at its start.
Expected<QString> privateFolder()
{
    const ProgramEnvironment now = ProgramEnvironment::current();
    return UnixSocket::privateFolder(now.runtimeFolder, now.dataHome);
}

// What was had, or none with the failure's message in `why`.
std::optional<QString> found(const Expected<QString>& folder, QString& why)
{
    why = folder ? QString() : folder.error().message;
    return folder ? std::optional(*folder) : std::nullopt;
}
UnixSocket::Listener found(const Expected<UnixSocket::Listener>& listener, QString& why)
{
    why = listener ? QString() : listener.error().message;
    return listener ? *listener : UnixSocket::Listener {};
}

} // namespace

// Once for each folder in its stand-in's place, whatever ran before in the process.
TEST(UnixSocket, AnUnsetRuntimeFolderIsSaidOnce)
{
    QTemporaryDir data;
    QTemporaryDir refused;
    ASSERT_TRUE(QFile::setPermissions(refused.path(), QFile::permissions(refused.path()) | QFileDevice::WriteOther));
    TestSupport::SystemLogCapture log;
    const QString fallback = data.path() + QStringLiteral("/quorbel/run");
    for (int i = 0; i < 3; ++i) {
        for (const QString& runtime : {QString(), refused.path()}) {
            QString error;
            EXPECT_EQ(found(UnixSocket::privateFolder(runtime, data.path()), error), std::optional(fallback))
                << error.toStdString();
        }
    }
    EXPECT_EQ(log.lines(),
        (QStringList {QStringLiteral("Quorbel: XDG_RUNTIME_DIR is not set; using %1 instead").arg(fallback),
            QStringLiteral("Quorbel: the runtime folder %1 (XDG_RUNTIME_DIR) can be written by other users; "
                           "using %2 instead")
                .arg(refused.path(), fallback)}));
}

TEST(UnixSocket, PrivateFolderIsTheUsersAlone)
{
    QTemporaryDir runtime;
    {
        RuntimeDirOverride env(QFile::encodeName(runtime.path()));
        QString error;
        const auto folder = found(privateFolder(), error);
        ASSERT_TRUE(folder.has_value()) << error.toStdString();
        EXPECT_EQ(*folder, runtime.path() + QStringLiteral("/quorbel"));
        EXPECT_EQ(socketFolderMode(*folder), 0700u);
        // Loosened by someone: made private again.
        ::chmod(QFile::encodeName(*folder).constData(), 0755);
        EXPECT_EQ(found(privateFolder(), error), folder);
        EXPECT_EQ(socketFolderMode(*folder), 0700u);
        // A link in its place is not followed.
        QDir(*folder).removeRecursively();
        QTemporaryDir elsewhere;
        ASSERT_TRUE(QFile::link(elsewhere.path(), *folder));
        EXPECT_EQ(found(privateFolder(), error), std::nullopt);
        EXPECT_FALSE(error.isEmpty());
        QFile::remove(*folder);
    }
    // No usable runtime folder: one in the data folder instead.
    for (const QByteArray& value : {QByteArray(), QByteArray(""), QByteArray("relative/path")}) {
        RuntimeDirOverride env(value);
        QString error;
        const auto folder = found(privateFolder(), error);
        ASSERT_TRUE(folder.has_value()) << error.toStdString();
        EXPECT_EQ(*folder,
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorbel/run"));
        EXPECT_EQ(socketFolderMode(*folder), 0700u);
    }
}

// The runtime and data folders are the ones handed in, whatever the process's
// own XDG_RUNTIME_DIR says by now.
TEST(UnixSocket, TheFoldersHandedInAreUsed)
{
    QTemporaryDir processOwn;
    QTemporaryDir given;
    QTemporaryDir data;
    RuntimeDirOverride env(QFile::encodeName(processOwn.path()));
    QString error;
    EXPECT_EQ(found(UnixSocket::privateFolder(given.path(), data.path()), error),
        std::optional(given.path() + QStringLiteral("/quorbel")))
        << error.toStdString();
    EXPECT_EQ(found(UnixSocket::privateFolder(QString(), data.path()), error),
        std::optional(data.path() + QStringLiteral("/quorbel/run")))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(processOwn.path() + QStringLiteral("/quorbel")));
}

TEST(UnixSocket, ListenReplacesOnlyADeadSocketFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.sock"));
    QString error;
    UnixSocket::Listener first = found(UnixSocket::listen(path, 16), error);
    ASSERT_GE(first.fd, 0) << error.toStdString();
    EXPECT_EQ(socketFolderMode(path), 0600u);
    // Live: refused, and the live socket stays.
    UnixSocket::Listener second = found(UnixSocket::listen(path, 16), error);
    EXPECT_EQ(second.fd, -1);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("another Quorbel may be running"))) << error.toStdString();
    const int client = UnixSocket::connect(path);
    EXPECT_GE(client, 0);
    ::close(client);
    // Its process ended without removing the file: the next one takes over.
    ::close(first.fd);
    ASSERT_TRUE(QFileInfo::exists(path));
    UnixSocket::Listener third = found(UnixSocket::listen(path, 16), error);
    ASSERT_GE(third.fd, 0) << error.toStdString();
    // Something else at the path is never removed.
    UnixSocket::close(path, third);
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(TestSupport::writeFile(path, "not a socket"));
    EXPECT_EQ(found(UnixSocket::listen(path, 16), error).fd, -1);
    EXPECT_EQ(TestSupport::readFile(path), "not a socket");
    // A path too long for a socket says so.
    EXPECT_EQ(found(UnixSocket::listen(dir.filePath(QString(200, u'x')), 16), error).fd, -1);
    EXPECT_TRUE(error.contains(QStringLiteral("too long"))) << error.toStdString();
}

// A socket file nobody answers on that cannot be removed (a read-only mount)
// is no place to listen: the socket was never bound there.
TEST(UnixSocket, AStaleSocketFileThatStaysIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.sock"));
    QString error;
    UnixSocket::Listener ended = found(UnixSocket::listen(path, 16), error);
    ASSERT_GE(ended.fd, 0) << error.toStdString();
    ::close(ended.fd); // its run ended without removing the file
    const int refusedBefore = StuckFiles::refusedCalls();
    {
        StuckFiles::Scope stuck(path, EROFS);
        UnixSocket::Listener listener = found(UnixSocket::listen(path, 16), error);
        EXPECT_EQ(listener.fd, -1);
        if (listener.fd >= 0)
            UnixSocket::close(path, listener);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EROFS)))) << error.toStdString();
    }
    EXPECT_EQ(StuckFiles::refusedCalls() - refusedBefore, 3);
    // Removable again: the next start takes its place.
    UnixSocket::Listener next = found(UnixSocket::listen(path, 16), error);
    ASSERT_GE(next.fd, 0) << error.toStdString();
    const int client = UnixSocket::connect(path);
    EXPECT_GE(client, 0);
    ::close(client);
    UnixSocket::close(path, next);
}

TEST(UnixSocket, ARuntimeFolderOthersCanWriteIntoIsNotUsed)
{
    const QString fallback
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorbel/run");
    const auto withMode = [](mode_t mode) {
        return [mode](const QString& dir) {
            ::chmod(QFile::encodeName(dir).constData(), mode);
            return dir;
        };
    };
    // Another account able to make files there could make the socket, and answer the hooks, first.
    const struct
    {
        const char* name;
        std::function<QString(const QString& dir)> runtime;
    } cases[] = {
        {"writable by everyone", withMode(0777)},
        {"writable by everyone, sticky", withMode(01777)},
        {"writable by the group", withMode(0770)},
        {"owned by another user",
            [](const QString& dir) {
                // Without the right to give a folder away, one of root's stands in.
                if (::geteuid() != 0)
                    return QStringLiteral("/usr");
                ::chown(QFile::encodeName(dir).constData(), 65534, 65534);
                return dir;
            }},
        {"a link to a folder writable by everyone",
            [](const QString& dir) {
                ::chmod(QFile::encodeName(dir).constData(), 0777);
                const QString link = dir + QStringLiteral("-link");
                QFile::link(dir, link);
                return link;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir parent;
        const QString dir = parent.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString runtime = c.runtime(dir);
        RuntimeDirOverride env(QFile::encodeName(runtime));
        QString error;
        const auto folder = found(privateFolder(), error);
        ASSERT_TRUE(folder.has_value()) << error.toStdString();
        EXPECT_EQ(*folder, fallback);
        EXPECT_EQ(socketFolderMode(*folder), 0700u);
        EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/quorbel")));
    }
}

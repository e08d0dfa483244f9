// Saving the stored files on a real full disk: a 1 MiB tmpfs mounted in a user
// and mount namespace of a forked child (so no privilege is needed), filled to
// its last block, or to its last inode. The save fails, the file stays byte
// for byte, no temporary file is left, and the failure is said once.
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Opens without O_CREAT, so a missing file is a failure. The text goes out in a single write
// because the kernel takes an id map only once, and a short write counts as failure.
bool writeText(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// With no blocks left a new file has no room for its data; with no inodes left a new file cannot
// be made at all.
enum class Full { blocks, inodes };

// Fills the file system of `folder` until it refuses: with data, or with empty files.
void fill(const QString& folder, Full full)
{
    if (full == Full::blocks) {
        const int fd = ::open(
            QFile::encodeName(folder + QStringLiteral("/fill")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'z');
        // A short write still counts as progress; the loop ends once a write returns 0 or fails.
        while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
        // The last bytes of the last block.
        while (::write(fd, "z", 1) > 0) { }
        ::close(fd);
        return;
    }
    // Ends when a file can't be created. Each one is closed again, so the limit reached is that of
    // the file system and not of open descriptors.
    for (int i = 0;; ++i) {
        const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/f%1").arg(i)).constData(),
            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::close(fd);
    }
}

// Runs `check` in a forked child that has a fresh tmpfs at `folder`; the
// child's findings come back as text, empty when all went well.
QString inFullTmpfs(const QString& folder, const std::function<QString()>& check)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe");
    // Read before unshare: inside the new user namespace the ids show as the overflow id until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        QString failure;
        // The order matters. A new user namespace needs a process with a single thread, which a
        // forked child is, and it grants the rights for the mount namespace. "setgroups" must be
        // denied before an unprivileged process may write its gid_map. A map such as "0 1000 1"
        // makes user 1000 outside root inside. The mounts are made private before the tmpfs is
        // added, so it is not passed on to other namespaces.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            failure = QStringLiteral("unshare: ") + QString::fromLocal8Bit(strerror(errno));
        else if (!writeText("/proc/self/setgroups", "deny")
            || !writeText("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !writeText("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            failure = QStringLiteral("no id map");
        else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m,nr_inodes=64") != 0)
            failure = QStringLiteral("mount: ") + QString::fromLocal8Bit(strerror(errno));
        else
            failure = check();
        // Findings travel only as text, as the exit status is 0 either way. Leaving by _exit skips
        // the destructors and exit handlers copied from the parent, among them the QTemporaryDir
        // that would delete the parent's folder.
        const QByteArray bytes = failure.toUtf8();
        (void)!::write(out[1], bytes.constData(), size_t(bytes.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[4096];
    // read returns 0 once every write end is closed, which is why the parent closed its own first.
    // An interrupted read is tried again.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            said.append(buffer, n);
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    // Waiting comes after the reading: a child with more text than the pipe holds would block in
    // write and never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal counts as crashed, whatever it wrote before.
    if (!WIFEXITED(status))
        return QStringLiteral("the child crashed");
    return QString::fromUtf8(said);
}

// Hidden files are listed too, so a leftover temporary file with a leading dot is noticed. The
// filler is dropped by its whole name: "f12" goes, "f12.tmp" would stay.
QString filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    static const QRegularExpression filler(QStringLiteral("^(fill|f\\d+)$"));
    names.removeIf([](const QString& n) { return filler.match(n).hasMatch(); });
    return names.join(u' ');
}

} // namespace

TEST(FullDisk, AFailedSaveKeepsTheStoredFileWholeLeavesNothingAndIsSaidOnce)
{
    const struct
    {
        const char* name;
        Full full;
        bool secrets;
    } cases[] = {
        {"settings, no block left", Full::blocks, false},
        {"settings, no inode left", Full::inodes, false},
        {"secrets, no block left", Full::blocks, true},
        {"secrets, no inode left", Full::inodes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // In the parent this folder is only a mount point and stays empty; the saved files live on
        // the child's tmpfs and vanish with its namespace.
        const QString folder = dir.filePath(QStringLiteral("quorbel"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + (c.secrets ? QStringLiteral("/secrets.json") : QStringLiteral("/defaults.json"));
        // The body runs in the child, where a failed gtest check would never reach the parent, so
        // problems are returned as text.
        const QString failure = inFullTmpfs(folder, [&]() -> QString {
            TestSupport::SystemLogCapture log;
            // Both stores are built on the same path, but only the one picked by c.secrets is
            // written to and asked for its report.
            UserDefaults defaults(file);
            SecureStore secrets(file);
            StoredFile::SaveReport& report = c.secrets ? secrets.saveReport() : defaults.saveReport();
            int told = 0;
            report.listen([&](const QString&, const QString&) { ++told; });
            const auto save = [&](const QString& key, const QByteArray& value) {
                if (c.secrets)
                    secrets.setValue(key, value);
                else
                    defaults.set(key, QString::fromLatin1(value));
            };
            // Saved while there is still room: these bytes are what the file must hold after the
            // failed saves. Reading them back at once relies on the save being finished when the
            // call returns.
            save(QStringLiteral("kept"), "before the disk filled");
            const QByteArray before = TestSupport::readFile(file);
            if (before.isEmpty() || report.failing())
                return QStringLiteral("the first save failed");
            fill(folder, c.full);
            save(QStringLiteral("big"), QByteArray(8192, 'x'));
            // A second failing save, so that a report made for each failure would show up as two.
            save(QStringLiteral("again"), QByteArray(8192, 'y'));
            QStringList problems;
            if (TestSupport::readFile(file) != before)
                problems << QStringLiteral("the file changed: ")
                        + QString::fromUtf8(TestSupport::readFile(file).left(80));
            const QString name = QFileInfo(file).fileName();
            if (filesIn(folder) != name)
                problems << QStringLiteral("files left: ") + filesIn(folder);
            if (!report.failing())
                problems << QStringLiteral("the failure isn't known");
            // The listener was added before the first, good save, so a call for a success would be
            // counted as well.
            if (told != 1)
                problems << QStringLiteral("told %1 times").arg(told);
            if (log.lines().size() != 1 || !log.lines().first().contains(file))
                problems << QStringLiteral("said: ") + log.lines().join(u'|');
            return problems.join(u'\n');
        });
        // A system that refuses the namespaces or the mount fails here too, with text such as
        // "unshare: " and the reason.
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
}

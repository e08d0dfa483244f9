/*
 * Checks on real files in a temporary folder that only regular files are read, within a size
 * limit, and that a swap or a move reports how it went. Each test lays out its own files, makes
 * the calls and compares the results with what is on disk. The swap test is one chain: its later
 * steps rely on the contents that earlier ones left.
 */
#include "platform/RegularFile.h"
#include "platform/FileSwap.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using TestSupport::readFile;
using TestSupport::writeFile;

TEST(RegularFile, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(writeFile(plain, "0123456789"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(plain, link));
    const QString loop = dir.filePath(QStringLiteral("loop"));
    // A link to itself can never be resolved, so following it fails with an error.
    ASSERT_TRUE(QFile::link(loop, loop));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);

    EXPECT_EQ(RegularFile::read(plain, 10), QByteArray("0123456789"));
    EXPECT_EQ(RegularFile::read(plain, 9), std::nullopt); // larger than allowed
    EXPECT_EQ(RegularFile::read(link, 100), QByteArray("0123456789"));
    // Where read refuses a file above its limit, tail cuts it from the front: of ten bytes, 4
    // keeps the last four and 100 keeps all.
    EXPECT_EQ(RegularFile::tail(plain, 4), QByteArray("6789"));
    EXPECT_EQ(RegularFile::tail(plain, 100), QByteArray("0123456789"));
    EXPECT_TRUE(RegularFile::isRegular(link));
    // None of these blocks, and none is read.
    for (const QString& path :
        {fifo, loop, folder, dir.filePath(QStringLiteral("missing")), QStringLiteral("/dev/zero")}) {
        EXPECT_FALSE(RegularFile::isRegular(path)) << path.toStdString();
        EXPECT_EQ(RegularFile::read(path, 100), std::nullopt) << path.toStdString();
        EXPECT_TRUE(RegularFile::tail(path, 100).isEmpty()) << path.toStdString();
    }
    // A FIFO with a writer waiting is not read either (nor does the writer's data go anywhere).
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    // On Linux, O_RDWR opens a FIFO without waiting for a peer, and being its own reader lets the
    // write below succeed.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "data", 4), 4);
    EXPECT_EQ(RegularFile::read(fifo, 100), std::nullopt);
    ::close(writer);
}

TEST(FileSwap, ExchangeAndMoveNew)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b")),
                  c = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(writeFile(a, "A"));
    ASSERT_TRUE(writeFile(b, "B"));
    EXPECT_EQ(FileSwap::exchange(a, b), FileSwap::Result::done);
    EXPECT_EQ(readFile(a), "B");
    EXPECT_EQ(readFile(b), "A");
    // Nothing is at c yet, and a keeps its "B", which the last move carries to c.
    EXPECT_EQ(FileSwap::exchange(a, c), FileSwap::Result::missing);
    EXPECT_EQ(FileSwap::moveNew(a, b), FileSwap::Result::exists);
    EXPECT_EQ(readFile(b), "A");
    EXPECT_EQ(FileSwap::moveNew(a, c), FileSwap::Result::done);
    EXPECT_EQ(readFile(c), "B");
    EXPECT_FALSE(QFile::exists(a));
}

/*
 * Lets tests check the exact bytes a terminal program receives. SetUp starts a detached tmux
 * session whose shell turns into cat writing to a file, waits until it is ready and notes its
 * process id; text() then reads what has arrived so far.
 */
#pragma once

#include "TestSupport.h"
#include "TmuxServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TestSupport {

// A pane whose program writes every byte it receives to a file.
class RecordingPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmux.available()) << "tmux is needed (scripts/install-deps installs it)";
        received = dir.filePath(QStringLiteral("received"));
        ready = dir.filePath(QStringLiteral("ready"));
        // Raw mode comes first, so the terminal neither holds input until a newline nor turns
        // Ctrl-C into a signal. The ready file follows it, and exec keeps the shell's process id
        // for cat.
        const QString script
            = QStringLiteral("stty raw -echo; : > '%1'; touch '%2'; exec cat > '%1'").arg(received, ready);
        ASSERT_EQ(tmux.run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
                               QStringLiteral("120"), QStringLiteral("-y"), QStringLiteral("20"), QStringLiteral("sh"),
                               QStringLiteral("-c"), script})
                      .status,
            0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(ready); }));
        pid = tmux.value({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pane_pid}")})
                  .toInt();
        // toInt() gives 0 for an answer that isn't a number.
        ASSERT_GT(pid, 0);
    }
    QString text() const { return QString::fromUtf8(TestSupport::readFile(received)); }

    QTemporaryDir dir;
    TestSupport::TmuxServer tmux;
    QString received;
    QString ready;
    qint32 pid = 0;
};

} // namespace TestSupport

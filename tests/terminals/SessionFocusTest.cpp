#include "terminals/SessionFocus.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using Env = SessionFocus::Environment;

TEST(SessionFocus, TerminalBundleIDFromEnvironment)
{
    struct Case
    {
        Env env;
        std::optional<QString> id;
    } cases[] = {
        {{{"ORCA_AGENT_PANE", "t:l"}, {"TERM_PROGRAM", "iTerm.app"}}, QStringLiteral("com.stablyai.orca")},
        {{{"ORCA_TERMINAL_HANDLE", ""}}, QStringLiteral("com.stablyai.orca")},
        {{{"TERM_PROGRAM", "WezTerm"}, {"__CFBundleIdentifier", "x.y"}}, QStringLiteral("com.github.wez.wezterm")},
        {{{"TERM_PROGRAM", "tmux"}, {"__CFBundleIdentifier", "dev.zed.Zed"}}, QStringLiteral("dev.zed.Zed")},
        {{{"TERM_PROGRAM", "apple_terminal"}}, std::nullopt},
        {{{"TERM_PROGRAM", "vscode"}}, QStringLiteral("com.microsoft.VSCode")},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionFocus::terminalBundleID(c.env), c.id) << c.env.keys().join(u',').toStdString();
}

TEST(SessionFocus, ReadsOwnProcess)
{
    qputenv("QUORBEL_SELF_PROBE", "here");
    const qint32 self = qint32(QCoreApplication::applicationPid());
    const auto args = SessionFocus::processArgs(self);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->executable, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(SessionFocus::parentPID(self).has_value());
    // The initial environment: set before exec, not by qputenv.
    EXPECT_FALSE(SessionFocus::environment(self).contains(QStringLiteral("QUORBEL_SELF_PROBE")));
    EXPECT_TRUE(SessionFocus::environment(self).contains(QStringLiteral("PATH")));
}

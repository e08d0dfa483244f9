// Typing screenshot paths and a prompt into the pane that hosts an agent.
#include "terminals/PaneTyping.h"

#include "FakeTools.h"
#include "QtPrinters.h"
#include "RecordingPane.h"
#include "TestSupport.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

using TestSupport::RecordingPane;
using TestSupport::waitUntil;

// The first check starts from the pid of the process in the recorded pane, so the typist comes
// from that process's real environment. The table below hands environments in directly and passes
// 999999 as the pid.
TEST_F(RecordingPane, TypistIsChosenFromTheAgentsEnvironment)
{
    const auto chosen = PaneTyping::typist(ProgramEnvironment::current(), pid, nullptr);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->host, QStringLiteral("tmux"));

    using Env = PaneTyping::Environment;
    // The rows pin two rules. Some variables count only in pairs: TMUX_PANE needs TMUX, and
    // KITTY_WINDOW_ID needs KITTY_LISTEN_ON, or no typist is chosen. When several hosts are named,
    // tmux wins over TERM_PROGRAM and orca over wezterm.
    const struct
    {
        Env env;
        std::optional<QString> host;
    } cases[] = {
        {Env {}, std::nullopt},
        {Env {{QStringLiteral("TMUX_PANE"), QStringLiteral("%1")}, {QStringLiteral("TMUX"), QStringLiteral("/s,1,0")},
             {QStringLiteral("TERM_PROGRAM"), QStringLiteral("iTerm.app")}},
            QStringLiteral("tmux")},
        {Env {{QStringLiteral("TMUX_PANE"), QStringLiteral("%1")}}, std::nullopt},
        {Env {{QStringLiteral("ORCA_AGENT_PANE"), QStringLiteral("t:l")},
             {QStringLiteral("WEZTERM_PANE"), QStringLiteral("3")}},
            QStringLiteral("orca")},
        {Env {{QStringLiteral("WEZTERM_PANE"), QStringLiteral("3")}}, QStringLiteral("wezterm")},
        {Env {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("2")},
             {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/tmp/k")}},
            QStringLiteral("kitty")},
        {Env {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("2")}}, std::nullopt},
        {Env {{QStringLiteral("TERM_PROGRAM"), QStringLiteral("gnome-terminal")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = PaneTyping::typist(ProgramEnvironment::current(), 999999, c.env, nullptr);
        // Lifting the host into an optional lets "no typist" compare equal to nullopt, and the
        // joined keys tell which row failed.
        EXPECT_EQ(t ? std::optional(t->host) : std::nullopt, c.host) << c.env.keys().join(u',').toStdString();
    }
}

TEST_F(RecordingPane, EmptyPromptSendsNoReturn)
{
    const auto chosen = PaneTyping::typist(ProgramEnvironment::current(), pid, nullptr);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(PaneTyping::deliver({QStringLiteral("/a b.png")}, QString(), *chosen));
    // The path must arrive with its space as it is, neither quoted nor escaped.
    ASSERT_TRUE(waitUntil([&] { return text() == QStringLiteral("/a b.png"); })) << text().toStdString();
}

// Debian 12's kitty has no kitten: the paths are typed through "kitty @" itself.
TEST(PaneTypingKitty, TypesThroughKittyWhereThereIsNoKitten)
{
    TestSupport::FakeTools tools(false);
    tools.add(QStringLiteral("kitty"), {});
    // Nothing else on the program's PATH: a kitten installed on this machine is not found.
    ProgramEnvironment program = ProgramEnvironment::current();
    program.variables.insert(QStringLiteral("PATH"), tools.dir());

    // Both values return in the expected command: the address after --to, the window number as
    // "id:4" after --match.
    const PaneTyping::Environment env {{QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("4")},
        {QStringLiteral("KITTY_LISTEN_ON"), QStringLiteral("unix:/run/kitty")}};
    const auto typist = PaneTyping::typist(program, 999999, env, nullptr);
    ASSERT_TRUE(typist.has_value());
    EXPECT_TRUE(PaneTyping::deliver({QStringLiteral("/s/a.png"), QStringLiteral("/s/b.png")}, QString(), *typist));
    const QStringList head {QStringLiteral("@"), QStringLiteral("--to"), QStringLiteral("unix:/run/kitty"),
        QStringLiteral("send-text"), QStringLiteral("--match"), QStringLiteral("id:4")};
    // Two paths make three calls: paste, separator, paste. Each path is sent as a bracketed paste,
    // while the space between them is sent with bracketing off. The "--" ends the options, so the
    // text after it is never read as one. The empty prompt adds no fourth call.
    EXPECT_EQ(tools.calls(QStringLiteral("kitty")),
        (QList<QStringList> {head
                + QStringList {QStringLiteral("--bracketed-paste=enable"), QStringLiteral("--"),
                    QStringLiteral("/s/a.png")},
            head + QStringList {QStringLiteral("--bracketed-paste=disable"), QStringLiteral("--"), QStringLiteral(" ")},
            head
                + QStringList {
                    QStringLiteral("--bracketed-paste=enable"), QStringLiteral("--"), QStringLiteral("/s/b.png")}}));
}

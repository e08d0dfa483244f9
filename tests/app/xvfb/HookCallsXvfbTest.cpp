// The real application on the test's X server (so its notch holds permission
// prompts) at a low limit on open descriptors, flooded with held calls.
#include "agents/HookLimits.h"

#include "HookTestUtil.h"
#include "RunningQuorbel.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace HookTest;
using TestSupport::waitUntil;

namespace {

QByteArray permissionBody(const QByteArray& session, int n)
{
    return R"({"session_id":")" + session + R"(","tool_name":"Bash","tool_input":{"command":"echo )"
        + QByteArray::number(n) + R"("},"cwd":"/tmp"})";
}

} // namespace

TEST(HookCallsOnXvfb, AtADescriptorLimitOf128CallsPastTheCapGoToTheTerminalAndNothingAborts)
{
    ASSERT_FALSE(
        qEnvironmentVariableIsSet("QUORBEL_TEST_NO_X") || QGuiApplication::platformName() != QLatin1String("xcb"))
        << "Xvfb is needed (scripts/install-deps installs it)";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    RunningQuorbel::Options options;
    options.errors = true;
    options.display = true;
    options.softFiles = 128;
    options.hardFiles = 128; // nothing to raise it to
    RunningQuorbel app(root.filePath(QStringLiteral("home")), options);
    ASSERT_TRUE(app.start());
    const ClaudeHooks::Endpoint endpoint {
        app.runtimeFolder() + QStringLiteral("/hooks.sock"), app.runtimeFolder() + QStringLiteral("/hook-token")};
    ASSERT_TRUE(waitUntilAccepting(endpoint.socketPath, 60000));
    const QByteArray token = TestSupport::readFile(endpoint.tokenFile).trimmed().mid(18);
    ASSERT_EQ(token.size(), 48);
    // Prompts are held only once a notch is on the screen.
    ASSERT_TRUE(waitUntil([&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(app.pid()), QStringLiteral("--name"),
                QStringLiteral("^Quorbel notch$")});
        return search.waitForFinished(10000) && !search.readAllStandardOutput().trimmed().isEmpty();
    }));

    // 158 prompts at once, each held open by its caller.
    const HookLimits limits = HookLimits::forDescriptors(128);
    std::vector<std::unique_ptr<RawClient>> calls;
    for (int i = 0; i < 158; ++i) {
        calls.push_back(std::make_unique<RawClient>(endpoint.socketPath));
        calls.back()->send(postRequest("/claude/permission", permissionBody("flood", i), token));
    }
    const auto closedCount
        = [&] { return int(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c->closed(); })); };
    ASSERT_TRUE(waitUntil([&] { return closedCount() == 158 - limits.maxHeld; }))
        << closedCount() << " closed of 158, " << limits.maxHeld << " to be held";
    // Those past the cap got no reply at all: the hook's curl prints nothing.
    for (const auto& call : calls) {
        if (call->closed()) {
            EXPECT_EQ(call->received(), QByteArray());
        }
    }
    // So the hook command as written ends at once, silently and with success,
    // as when Quorbel is not running, and Claude Code asks in its terminal.
    for (int i = 0; i < 3; ++i) {
        HookCall past(
            ClaudeHooks::command(QStringLiteral("/claude/permission"), 300, endpoint), permissionBody("past", i));
        ASSERT_TRUE(past.waitFinished(30000));
        EXPECT_EQ(past.exitCode(), 0);
        EXPECT_EQ(past.output(), QByteArray());
    }
    EXPECT_EQ(closedCount(), 158 - limits.maxHeld); // the held ones are still held
    EXPECT_TRUE(app.running());

    // The callers of the held prompts go away: their descriptors are free, and
    // a new prompt is held again, until its session's stop gives it back.
    for (auto& call : calls)
        call->close();
    HookCall again(
        ClaudeHooks::command(QStringLiteral("/claude/permission"), 300, endpoint), permissionBody("again", 0));
    const QString stop = ClaudeHooks::command(QStringLiteral("/claude/stop"), 5, endpoint);
    // The stop may come before the prompt has reached the notch: sent until the prompt is answered.
    ASSERT_TRUE(waitUntil([&] {
        if (!again.finished())
            runHook(stop, R"({"session_id":"again"})");
        return again.waitFinished(500);
    }));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(again.output(), "{}");

    ASSERT_TRUE(app.quit()) << app.errors().toStdString();
    EXPECT_FALSE(app.errors().contains("Too many open files")) << app.errors().toStdString();
    EXPECT_EQ(app.errors().count("further ones go back to their terminals"), 1) << app.errors().toStdString();
}

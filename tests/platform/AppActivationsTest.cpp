// Application activations under a real X server: the window manager's
// _NET_ACTIVE_WINDOW on the root window, played here by a second connection.
#include "platform/AppActivations.h"
#include "platform/ProgramEnvironment.h"
#include "platform/Workspace.h"
#include "platform/linux/SystemWorkspace.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

namespace {

// The desktop's own workspace, as the application makes it, on the process's
// environment as it is now unless the test gives another.
std::unique_ptr<Workspace> systemWorkspace(const ProgramEnvironment& program = ProgramEnvironment::current())
{
    return createSystemWorkspace(program);
}

// Stands in for the window manager: windows owned by given processes, and the
// root's active window.
class WindowManager
{
public:
    explicit WindowManager(const QByteArray& display)
        : m_c(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_active = atom("_NET_ACTIVE_WINDOW");
        m_pid = atom("_NET_WM_PID");
    }
    ~WindowManager() { xcb_disconnect(m_c); }

    bool isConnected() const { return !xcb_connection_has_error(m_c); }

    xcb_window_t windowOf(quint32 pid)
    {
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, m_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_flush(m_c);
        return w;
    }

    void activate(xcb_window_t w)
    {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_root, m_active, XCB_ATOM_WINDOW, 32, 1, &w);
        xcb_flush(m_c);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        const auto cookie = xcb_intern_atom(m_c, 0, uint16_t(qstrlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_c, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_active = XCB_ATOM_NONE;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
};

} // namespace

// Runs in a child process on the X server of the parent test below.
TEST(AppActivationsChild, AnotherProcessesWindowInFrontIsAnActivation)
{
    if (qEnvironmentVariableIsEmpty("QUORBEL_ACTIVATIONS_CHILD"))
        GTEST_SKIP() << "runs inside AppActivations.FollowTheActiveWindowUnderX11";
    WindowManager wm(qgetenv("DISPLAY"));
    ASSERT_TRUE(wm.isConnected());
    const auto workspace = systemWorkspace();
    const auto activations = AppActivations::system(*workspace);
    QSignalSpy spy(activations.get(), &AppActivations::activated);

    const xcb_window_t editor = wm.windowOf(1111);
    const xcb_window_t terminal = wm.windowOf(2222);
    const xcb_window_t terminalTwo = wm.windowOf(2222);
    wm.activate(editor);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 1; }));
    wm.activate(terminal);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() == 2; }));
    // Another window of the same application is no activation; going back to the editor is.
    wm.activate(terminalTwo);
    wm.activate(editor);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return spy.count() >= 3; }));
    TestSupport::drainEvents();
    EXPECT_EQ(spy.count(), 3);
}

TEST(AppActivations, FollowTheActiveWindowUnderX11)
{
    QProcess server;
    const auto display = TestSupport::startXvfb(server);
    ASSERT_TRUE(display) << "Xvfb is needed (scripts/install-deps installs it)";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORBEL_ACTIVATIONS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), *display);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AppActivationsChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    server.terminate();
    server.waitForFinished(5000);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(AppActivations, NeverFireWithoutAWindowSystemThatTells)
{
    // The offscreen platform of the tests: a plain source that stays quiet.
    const auto workspace = systemWorkspace();
    const auto activations = AppActivations::system(*workspace);
    ASSERT_TRUE(activations);
    QSignalSpy spy(activations.get(), &AppActivations::activated);
    TestSupport::drainEvents();
    EXPECT_EQ(spy.count(), 0);
}

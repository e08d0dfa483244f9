/*
 * Turns SIGTERM, SIGINT and SIGHUP into a normal QCoreApplication::quit(): the handler writes a
 * byte to a pipe, and a notifier on the read end quits from the event loop. The application object
 * has to exist before install(), as it becomes the notifier's parent.
 */
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace QuitSignals {

namespace {

int s_pipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: the event loop picks the byte up.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
}

} // namespace

void install()
{
    // A second call finds the pipe open and leaves. Without a pipe no handler is set, so the
    // signals keep the effect they had.
    if (s_pipe[0] >= 0 || ::pipe2(s_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        // Empties the pipe, so several signals make one quit; O_NONBLOCK lets the last read return
        // instead of hanging.
        while (::read(s_pipe[0], buffer, sizeof(buffer)) > 0) { }
        QCoreApplication::quit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace QuitSignals

#pragma once

#include <QObject>

#include <functional>

// Runs a view's rebuild at most once per turn of the event loop, however many
// of the signals it follows arrive in that turn. Held by value in the view, so
// it is gone (and its connections with it) before the view's children are
// deleted: what they report on their way out rebuilds nothing.
class OncePerTurn final : public QObject
{
    Q_OBJECT
public:
    explicit OncePerTurn(std::function<void()> run);

    // Every emission of `signal` asks for a run on a later turn.
    template <typename Sender, typename Signal> void follow(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &OncePerTurn::request);
    }

    // A run on a later turn; one already asked for covers this one.
    void request();
    // A run now, which also stands for the one asked for. Asked again while it
    // runs (a rebuilt view reporting back), it runs once more when this ends.
    void now();
    // What the user did shows at once: `change`, then a run now, which stands
    // for the runs the change's own signals asked for.
    void nowAfter(const std::function<void()>& change);
    bool isPending() const { return m_pending; }
    // How many times it ran.
    int runs() const { return m_runs; }

private:
    std::function<void()> m_run;
    bool m_pending = false;
    bool m_running = false;
    bool m_again = false;
    int m_runs = 0;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
struct ProgramEnvironment;

// One Quorbel per user: the running one holds a lock file and listens on a
// socket in the user's private runtime folder; one started later hands over
// to it (the running one opens its notch) and exits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "quorbel-instance" in the runtime folder ($XDG_RUNTIME_DIR), or in the
    // private folder the hook socket uses in its place when that folder is
    // refused (unset, another user's, writable by others).
    // The process's own environment, or the one given.
    static QString defaultSocketPath();
    static QString defaultSocketPath(const ProgramEnvironment& environment);

    // How a start went.
    enum class Start {
        claimed, // this is the one that runs
        handedOver, // a running one answered and took over
        refused, // something that is no lock file is in the way (see refusal())
        noAnswer, // one holds the lock but neither answered nor let go in time
    };
    // The start of a run: takes the lock, or hands over to the one holding it;
    // one that holds it while it quits (or is still starting) is waited for
    // until it lets go or answers, up to `timeoutMs`.
    Start start(int timeoutMs);
    // Why the lock could not be taken: what stands at its path instead.
    const QString& refusal() const { return m_refusal; }

    // Takes the lock beside the socket for the rest of the run. False when
    // another instance holds it: one that runs or is still starting (one that
    // ended holds nothing), or when something other than a regular file is at
    // the lock's path (refusal() says what). Where no lock can be made at all it
    // is true, and the instance runs unguarded as it would without a lock.
    bool claim();
    // Asks a running instance to take over, waiting up to the time-out for one
    // that is still starting to listen; true when it answered.
    bool handOver(int timeoutMs = 2000) const;
    // Becomes the instance later ones hand over to (claiming first). False
    // when another holds the claim or the socket cannot be made (the
    // application then simply runs without it).
    bool listen();
    bool isListening() const;

    // The most hand-over connections held at once; more are cut at once.
    static constexpr int maxConnections = 8;
    // How long a connection may take to say its line.
    static constexpr int connectionMs = 2000;

Q_SIGNALS:
    // A later start handed over to this one.
    void activated();

private:
    void take(QLocalSocket* socket);

    QString m_path;
    QString m_refusal;
    std::unique_ptr<QLockFile> m_lock;
    bool m_claimed = false;
    QLocalServer* m_server = nullptr;
    int m_connections = 0;
};

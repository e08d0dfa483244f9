#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One Quorbel per user: the running one holds a lock file and listens on a
// socket in the user's private runtime folder; one started later hands over
// to it (the running one opens its notch) and exits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/quorbel-instance" (Qt's runtime folder, private to the user).
    static QString defaultSocketPath();

    // Takes the lock beside the socket for the rest of the run. False when
    // another instance holds it: one that runs or is still starting (one that
    // ended holds nothing). Where no lock can be made at all it is true, and
    // the instance runs unguarded as it would without a lock.
    bool claim();
    // Asks a running instance to take over, waiting up to the time-out for one
    // that is still starting to listen; true when it answered.
    bool handOver(int timeoutMs = 2000) const;
    // Becomes the instance later ones hand over to (claiming first). False
    // when another holds the claim or the socket cannot be made (the
    // application then simply runs without it).
    bool listen();
    bool isListening() const;

Q_SIGNALS:
    // A later start handed over to this one.
    void activated();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_claimed = false;
    QLocalServer* m_server = nullptr;
};

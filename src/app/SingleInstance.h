#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One Quorbel per user: the running one listens on a socket in the user's
// private runtime folder; one started later hands over to it (the running one
// opens its notch) and exits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/quorbel-instance" (Qt's runtime folder, private to the user).
    static QString defaultSocketPath();

    // Asks a running instance to take over; true when it answered.
    bool handOver(int timeoutMs = 2000) const;
    // Becomes the instance later ones hand over to. False when the socket
    // cannot be made (the application then simply runs without it).
    bool listen();
    bool isListening() const;

Q_SIGNALS:
    // A later start handed over to this one.
    void activated();

private:
    QString m_path;
    QLocalServer* m_server = nullptr;
};

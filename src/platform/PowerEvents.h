#pragma once

#include <QObject>

// The computer's sleep: tells when it woke up again.
class PowerEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The system resumed from sleep (main thread).
    void resumed();
};

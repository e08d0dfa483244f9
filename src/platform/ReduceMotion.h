#pragma once

#include <QObject>

// The desktop's accessibility setting to reduce motion: views that would
// pulse or move for attention stay still while it is on.
class ReduceMotion : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // On when the desktop asks for less motion; off when it cannot tell.
    bool isOn() const { return m_on; }

Q_SIGNALS:
    void isOnChanged();

protected:
    void setOn(bool on)
    {
        if (on == m_on)
            return;
        m_on = on;
        Q_EMIT isOnChanged();
    }

private:
    bool m_on = false;
};

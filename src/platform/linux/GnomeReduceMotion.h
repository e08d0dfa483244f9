#pragma once

#include "platform/ReduceMotion.h"

class QProcess;

// GNOME's "enable-animations" (org.gnome.desktop.interface): animations off
// means reduce motion. Read once and then followed with `gsettings monitor`;
// both run as child processes, so nothing waits on the main thread. Where the
// tool or the key is missing, motion stays allowed.
class GnomeReduceMotion final : public ReduceMotion
{
    Q_OBJECT
public:
    explicit GnomeReduceMotion(QObject* parent = nullptr);
    ~GnomeReduceMotion() override;

    static inline const QString schema = QStringLiteral("org.gnome.desktop.interface");
    static inline const QString key = QStringLiteral("enable-animations");

    // Whether the first reading has come back (tests).
    bool hasRead() const { return m_read; }

private:
    void readMonitorLines();

    QProcess* m_get = nullptr;
    QProcess* m_monitor = nullptr;
    QByteArray m_pending;
    bool m_read = false;
};

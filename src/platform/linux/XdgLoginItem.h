#pragma once

#include "platform/LoginItem.h"

#include <QByteArray>

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/quorbel.desktop; "enabled"
// means the entry exists and is not switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false).
class XdgLoginItem final : public LoginItem
{
public:
    XdgLoginItem(QString entryPath, QString executable);

    // $XDG_CONFIG_HOME/autostart/quorbel.desktop
    static QString defaultEntryPath();

    const QString& entryPath() const { return m_entryPath; }

    bool isEnabled() const override;
    std::optional<Error> registerItem() override;
    std::optional<Error> unregisterItem() override;

    // Whether an entry's text starts the application: a [Desktop Entry] group
    // that is neither hidden nor switched off. Pure; never fails.
    static bool parseEnabled(const QByteArray& entry);
    // The entry written for an executable; none when the path cannot be written
    // into an Exec line (a line break in it).
    static std::optional<QByteArray> entryText(const QString& executable);

private:
    QString m_entryPath;
    QString m_executable;
};

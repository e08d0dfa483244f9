#pragma once

#include "platform/LoginItem.h"

#include <QByteArray>

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/quorbel.desktop; "enabled"
// means the entry exists and is not switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false).
//
// The entry starts the running program, except for a run from the build folder
// (which `make clean` removes): then it starts the installed program, and
// refuses while there is none.
class XdgLoginItem final : public LoginItem
{
public:
    // `running`: this program's file; `installed`: where the install rules put
    // it; `buildFolder`: the build tree it was compiled in (empty: none).
    XdgLoginItem(QString entryPath, QString running, QString installed = {}, QString buildFolder = {});

    // $XDG_CONFIG_HOME/autostart/quorbel.desktop
    static QString defaultEntryPath();

    const QString& entryPath() const { return m_entryPath; }

    bool isEnabled() const override;
    std::optional<Error> registerItem() override;
    std::optional<Error> unregisterItem() override;
    QString notice() const override;

    // Whether the running program lies in its build folder.
    bool runsFromBuildFolder() const;
    // The program the entry starts; none for a run from the build folder
    // without an installed program.
    std::optional<QString> target() const;

    // Whether an entry's text starts the application: a [Desktop Entry] group
    // that is neither hidden nor switched off. Pure; never fails.
    static bool parseEnabled(const QByteArray& entry);
    // The entry written for an executable; none when the path cannot be written
    // into an Exec line (a line break in it).
    static std::optional<QByteArray> entryText(const QString& executable);

private:
    QString m_entryPath;
    QString m_running;
    QString m_installed;
    QString m_buildFolder;
};

#pragma once

#include "platform/LoginItem.h"

#include <QByteArray>
#include <QStringList>

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/quorbel.desktop; "enabled"
// means the entry exists and is not switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false).
//
// The entry starts the running program, except for a run from the build folder
// (which `make clean` removes): then it starts the installed program, the one
// that the installed desktop entry starts, and refuses while there is none.
// The program is found when asked, not compiled in: installing under another
// prefix needs no new build.
class XdgLoginItem final : public LoginItem
{
public:
    // `running`: this program's file; `applicationFolders`: where installed
    // desktop entries lie, in the order the desktop reads them; `buildFolder`:
    // the build tree it was compiled in (empty: none).
    XdgLoginItem(QString entryPath, QString running, QStringList applicationFolders = {}, QString buildFolder = {});

    // $XDG_CONFIG_HOME/autostart/quorbel.desktop
    static QString defaultEntryPath();
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications.
    static QStringList applicationFolders();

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
    // The installed program: the first installed desktop entry of the
    // application that starts an executable file outside the build folder.
    std::optional<QString> installedProgram() const;

    // Whether an entry's text starts the application: a [Desktop Entry] group
    // that is neither hidden nor switched off. Pure; never fails.
    static bool parseEnabled(const QByteArray& entry);
    // The entry written for an executable; none when the path cannot be written
    // into an Exec line (a line break in it).
    static std::optional<QByteArray> entryText(const QString& executable);
    // The program an entry's Exec line starts (its first word, unquoted); none
    // when there is no Exec line in the [Desktop Entry] group. Pure; never fails.
    static std::optional<QString> execProgram(const QByteArray& entry);

private:
    QString m_entryPath;
    QString m_running;
    QStringList m_applicationFolders;
    QString m_buildFolder;
};

#pragma once

#include <QProcessEnvironment>
#include <QString>

// What the program was started with: the home folder, the folders the desktop
// names, and the variables it reads. Read once where the application is
// assembled and handed to whatever needs a part of it, so that nothing else
// reads the process's environment and a test gives its own as a value.
struct ProgramEnvironment
{
    QString home;
    QString configHome; // $XDG_CONFIG_HOME, else ~/.config
    QString dataHome; // the desktop's folder for application data (~/.local/share)
    QString picturesFolder; // the desktop's pictures folder, else ~/Pictures
    QString tempFolder; // $TMPDIR, else /tmp
    QString runtimeFolder; // $XDG_RUNTIME_DIR; empty when unset
    QString shell; // $SHELL, else the password database's login shell, else /bin/sh
    bool isRoot = false;
    // Every variable, for those read by name and for the programs started.
    QProcessEnvironment variables;

    // A variable's value; empty when unset.
    QString variable(const QString& name) const { return variables.value(name); }
    // The executable file `name` as found along this PATH; empty when none
    // (or PATH is unset or empty: the process's own PATH is never asked).
    QString findExecutable(const QString& name) const;

    // This process's, as it is now.
    static ProgramEnvironment current();
};

/*
 * Copies the process's environment into one value, with fallbacks for an empty config folder,
 * pictures folder or shell; executable lookups then use the PATH of that copy.
 */
#include "platform/ProgramEnvironment.h"

#include "platform/UserAccount.h"

#include <QDir>
#include <QStandardPaths>

ProgramEnvironment ProgramEnvironment::current()
{
    ProgramEnvironment e;
    // Has to come before the lookups below: variable() reads this copy and would return empty
    // strings until it is filled.
    e.variables = QProcessEnvironment::systemEnvironment();
    e.home = QDir::homePath();
    e.configHome = e.variable(QStringLiteral("XDG_CONFIG_HOME"));
    if (e.configHome.isEmpty())
        e.configHome = e.home + QStringLiteral("/.config");
    e.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    e.picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (e.picturesFolder.isEmpty())
        e.picturesFolder = e.home + QStringLiteral("/Pictures");
    e.tempFolder = QDir::tempPath();
    e.runtimeFolder = e.variable(QStringLiteral("XDG_RUNTIME_DIR"));
    e.shell = e.variable(QStringLiteral("SHELL"));
    if (e.shell.isEmpty())
        e.shell = UserAccount::shell().value_or(QStringLiteral("/bin/sh"));
    e.isRoot = UserAccount::isRoot();
    return e;
}

QString ProgramEnvironment::findExecutable(const QString& name) const
{
    // A PATH of "/usr/bin::/bin" gives two folders, searched in that order, because the empty
    // piece is dropped.
    const QStringList folders = variable(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    // Qt searches the process's own PATH when given no folders.
    if (folders.isEmpty() || name.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, folders);
}

/*
 * Gathers the process's variables, folders, shell and root status into one value, with fallbacks
 * for several that come back empty. The home folder is set early because later fallbacks are built
 * on it.
 */
#include "platform/Environment.h"

#include "platform/UserAccount.h"

#include <QDir>
#include <QStandardPaths>

Environment Environment::current()
{
    Environment e;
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
    // No fallback here: without the variable the folder stays empty.
    e.runtimeFolder = e.variable(QStringLiteral("XDG_RUNTIME_DIR"));
    e.shell = e.variable(QStringLiteral("SHELL"));
    // The account's shell comes second, /bin/sh last.
    if (e.shell.isEmpty())
        e.shell = UserAccount::shell().value_or(QStringLiteral("/bin/sh"));
    e.isRoot = UserAccount::isRoot();
    return e;
}

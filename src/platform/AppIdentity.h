#pragma once

#include "platform/ProgramEnvironment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Terminals and editors as the rest of the system names them (by reverse-domain
// application ids such as "com.apple.Terminal"), mapped to the Linux programs
// that stand for them. The only place that knows those program names.
namespace AppIdentity {

struct App
{
    QString appID; // the key used everywhere else
    QString name; // display name
    QStringList executables; // program names (file names of the running executable)
    QString termProgram; // the TERM_PROGRAM value it sets, if any
    // Where other programs share the name: a program counts as this one only
    // when its real path contains one of these (a bare name never does).
    QStringList installMarks;
    // Put before a folder given to the program, so that it shows the folder's
    // own window ("--reuse-window" for the editors that take it).
    QStringList openArguments;
};

// Every known application, terminals first, then editors.
const QList<App>& table();

const App* find(const QString& appID);

// TERM_PROGRAM value to application id (exact, case-sensitive).
std::optional<QString> appIDForTermProgram(const QString& termProgram);

// The application whose program this is; `executable` may be a path or a file name.
std::optional<QString> appIDForExecutable(const QString& executable);

// Whether a program of the application's name really is the application (see installMarks).
bool isGenuine(const App& app, const QString& executable);

// The first program of the application found along the program's PATH; none
// when not installed.
std::optional<QString> installedExecutable(const ProgramEnvironment& program, const QString& appID);

// The user's terminal emulator: the program's $TERMINAL when it names an
// executable, else x-terminal-emulator along its PATH.
std::optional<QString> defaultTerminal(const ProgramEnvironment& program);
// What that terminal is called: the known application it leads to (through
// the alternatives' links and Debian's ".wrapper" scripts), else its program's
// file name; none without a terminal.
std::optional<QString> defaultTerminalName(const ProgramEnvironment& program);

} // namespace AppIdentity

#pragma once

#include <QList>
#include <QString>

class Workspace;
struct ProgramEnvironment;

// A terminal or editor the application knows: what it can do with it and
// whether that would go through Apple Events elsewhere, behind the user's
// automation permission (this system has neither). Values; the catalogue is fixed.
struct TerminalApp
{
    QString id; // application id
    QString name;
    QString abilities; // one line: what the notch does with it
    bool needsAutomation = false;

    bool operator==(const TerminalApp&) const = default;

    // Every known application, in the order the lists show them.
    static const QList<TerminalApp>& catalog();
    // The catalogue rows whose application the workspace finds installed, in
    // catalogue order; the desktop's terminal named as the program's
    // environment chooses it. Asks anew at every call.
    static QList<TerminalApp> installed(Workspace& workspace, const ProgramEnvironment& program);
};

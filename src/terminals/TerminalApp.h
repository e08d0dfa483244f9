#pragma once

#include <QList>
#include <QString>

#include <functional>

class Workspace;

// A terminal or editor the application knows: what it can do with it and
// whether that goes through Apple Events, which need the user's automation
// permission. Values; the catalogue is fixed.
struct TerminalApp
{
    // notNeeded: this system has no automation permission to ask for.
    enum class Permission { allowed, denied, notAsked, unknown, notNeeded };

    QString id; // application id
    QString name;
    QString abilities; // one line: what the notch does with it
    bool needsAutomation = false;

    bool operator==(const TerminalApp&) const = default;

    // Every known application, in the order the lists show them.
    static const QList<TerminalApp>& catalog();
    // The automation page of the system's privacy settings.
    static QString automationSettings();

    // The catalogue rows whose application the workspace finds installed, in
    // catalogue order. Asks anew at every call.
    static QList<TerminalApp> installed(Workspace& workspace);

    // The automation permission for the application. Blocking (with `ask`, until
    // the user answers a prompt where the system shows one): call off the main thread.
    static Permission automation(const QString& appID, bool ask);

    // Asks for the permission on a background queue and calls `done` with the
    // outcome on the main thread.
    static void requestAutomation(const TerminalApp& app, std::function<void(Permission)> done);
};

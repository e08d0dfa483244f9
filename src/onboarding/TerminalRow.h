#pragma once

#include "platform/Permissions.h"
#include "terminals/TerminalApp.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QPushButton;
class SymbolView;
class Text;

// One row of the installed terminals and editors, with the automation state of
// the apps that need it: "Allowed", a button that asks for the permission, or
// one that opens the system's settings after the user refused; where the
// system has no such permission, "Not needed on Linux".
class TerminalRow final : public QWidget
{
    Q_OBJECT
public:
    using Permission = TerminalApp::Permission;

    enum class Trailing { none, allowed, notNeeded, openSettings, allow };

    // What the row shows for a permission state.
    struct Content
    {
        QString icon; // symbol name
        bool iconGreen = true; // else the secondary colour
        Trailing trailing = Trailing::none;
        QString buttonTitle;
        bool buttonEnabled = true;
        QString help;
        QString label; // the text beside the check of `allowed` and `notNeeded`
        bool operator==(const Content&) const = default;
    };
    static Content content(const TerminalApp& app, Permission permission, bool asking);

    // The permission check and request the row uses; tests swap them.
    struct Services
    {
        // Whether the system has an automation permission at all; without one
        // the row never checks or asks.
        bool gate = Permissions::hasAutomationGate();
        std::function<Permission(const QString& appID, bool ask)> automation = TerminalApp::automation;
        std::function<void(const TerminalApp&, std::function<void(Permission)>)> request
            = TerminalApp::requestAutomation;
        // Opens the system's automation settings (a link handled by the desktop).
        std::function<void(const QUrl&)> openSettings;
    };

    explicit TerminalRow(TerminalApp app, QWidget* parent = nullptr);
    TerminalRow(TerminalApp app, Services services, QWidget* parent = nullptr);

    const TerminalApp& app() const { return m_app; }
    Permission permission() const { return m_permission; }
    bool isAsking() const { return m_asking; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void pressed();
    void apply();

    TerminalApp m_app;
    Services m_services;
    Permission m_permission = Permission::unknown;
    bool m_asking = false;
    bool m_shown = false;

    SymbolView* m_icon = nullptr;
    QWidget* m_allowed = nullptr;
    Text* m_allowedText = nullptr;
    QPushButton* m_button = nullptr;
};

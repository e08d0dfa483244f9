#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class AppAssembly;
class PopoverView;
class QMenu;
class QSystemTrayIcon;
class SingleInstance;

// The application type: owns the assembled application for the whole run and
// the tray item standing for the menu-bar item, whose window is the settings window.
class QuorbelApp final : public QObject
{
    Q_OBJECT
public:
    // `instance`: claimed by the caller, outlives the application.
    explicit QuorbelApp(SingleInstance& instance, QObject* parent = nullptr);
    ~QuorbelApp() override;

private:
    void toggleSettings();

    std::unique_ptr<AppAssembly> m_assembly;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<PopoverView> m_settings;
};

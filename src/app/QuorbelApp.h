#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class AppAssembly;
class AppModel;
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
    explicit QuorbelApp(QObject* parent = nullptr);
    ~QuorbelApp() override;

    AppModel* model() const;

private:
    void toggleSettings();

    std::unique_ptr<AppAssembly> m_assembly;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    SingleInstance* m_instance = nullptr;
    QPointer<PopoverView> m_settings;
};

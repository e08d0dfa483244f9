#include "app/QuorbelApp.h"

#include "app/AppAssembly.h"
#include "app/Logging.h"
#include "app/LogoMark.h"
#include "app/MenuBarIcon.h"
#include "app/PopoverView.h"
#include "app/SingleInstance.h"
#include "notch/NotchMenu.h"
#include "notch/NotchPanelController.h"
#include "platform/DesktopSession.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

QuorbelApp::QuorbelApp(SingleInstance& instance, QObject* parent)
    : QObject(parent)
    // The notch's right-click menu reaches the settings and Quit on every
    // desktop, with or without a tray.
    , m_assembly(std::make_unique<AppAssembly>(AppPlatform::system(),
          NotchMenuActions {
              [this] { PopoverView::present(m_settings, m_assembly->settingsParts(), m_assembly->settingsServices()); },
              [] { QCoreApplication::quit(); }}))
{
    // The logo is the application's icon: the settings window shows it in the
    // window list and the task bar.
    QApplication::setWindowIcon(LogoMark::image());
    // A Quorbel started later hands over to this one: the notch opens as the shortcut would open it.
    instance.listen();
    connect(&instance, &SingleInstance::activated, this, [this] {
        NotchPanelController& notch = m_assembly->notch();
        if (!notch.isExpanded())
            notch.toggleFromKeyboard();
    });
    // A headless run has neither notch nor tray.
    if (DesktopSession::isHeadless())
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCInfo(lcApp) << "no system tray yet; the notch's right-click menu opens the settings";
    // Shown as soon as a tray appears, also one that starts after us.
    // Trays here show icons as drawn (no template tinting): light, for the usual dark panel.
    m_tray = std::make_unique<QSystemTrayIcon>(MenuBarIcon::tinted(Qt::white));
    m_tray->setToolTip(MenuBarIcon::kDescription);
    // A right click gives the same entries as the notch's own menu.
    m_trayMenu = std::make_unique<QMenu>();
    RightClickMenu::fill(m_trayMenu.get(), NotchMenu::items(m_assembly->notch().menuActions()));
    m_tray->setContextMenu(m_trayMenu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            toggleSettings();
    });
    m_tray->show();
}

QuorbelApp::~QuorbelApp()
{
    delete m_settings.data();
}

void QuorbelApp::toggleSettings()
{
    // A click hides the window when it is in front, else brings it there.
    if (m_settings && m_settings->isVisible() && m_settings->isActiveWindow()) {
        m_settings->hide();
        return;
    }
    PopoverView::present(m_settings, m_assembly->settingsParts(), m_assembly->settingsServices());
}

#include "app/QuorbelApp.h"

#include "app/AppAssembly.h"
#include "app/AppModel.h"
#include "app/LogoMark.h"
#include "app/MenuBarIcon.h"
#include "app/PopoverView.h"
#include "platform/Log.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

QuorbelApp::QuorbelApp(QObject* parent)
    : QObject(parent)
    , m_assembly(std::make_unique<AppAssembly>(AppPlatform::system()))
{
    // The logo is the application's icon: the settings window shows it in the
    // window list and the task bar.
    QApplication::setWindowIcon(LogoMark::image());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcApp) << "no system tray; the settings window has no icon to open it from";
        return;
    }
    // Trays here show icons as drawn (no template tinting): light, for the usual dark panel.
    m_tray = std::make_unique<QSystemTrayIcon>(MenuBarIcon::tinted(Qt::white));
    m_tray->setToolTip(MenuBarIcon::kDescription);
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

AppModel* QuorbelApp::model() const
{
    return &m_assembly->model();
}

void QuorbelApp::toggleSettings()
{
    // A click hides the window when it is in front, else brings it there.
    if (m_settings && m_settings->isVisible() && m_settings->isActiveWindow()) {
        m_settings->hide();
        return;
    }
    PopoverView::present(m_settings, model());
}

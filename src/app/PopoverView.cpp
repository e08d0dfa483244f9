#include "app/PopoverView.h"

#include "app/AppModel.h"
#include "platform/BundleInfo.h"

#include <QLabel>
#include <QVBoxLayout>

PopoverView::PopoverView(AppModel* model, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
{
    // Placeholder: the real settings window comes with the settings work.
    setWindowTitle(QStringLiteral("Quorbel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Quorbel ") + BundleInfo::shortVersion(), this));
}

void PopoverView::showEvent(QShowEvent* event)
{
    // The login item may have changed behind our back.
    m_model->refreshLaunchAtLogin();
    QWidget::showEvent(event);
}

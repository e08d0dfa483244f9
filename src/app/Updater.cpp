#include "app/Updater.h"

#include "platform/BundleInfo.h"

Updater::Updater(QObject* parent)
    : QObject(parent)
    , m_enabled(!BundleInfo::feedAddress().isEmpty())
{
}

Updater::~Updater() = default;

void Updater::checkNow()
{
    // The feed check itself comes with the update work.
}

#include "desk/Screenshots.h"

#include "platform/UserDefaults.h"

namespace {
const QString kPreviewKey = QStringLiteral("notchScreenshotPreview");
}

Screenshots::Screenshots(QObject* parent)
    : QObject(parent)
{
}

Screenshots::~Screenshots() = default;

void Screenshots::start()
{
    if (m_running)
        return;
    m_running = true;
}

void Screenshots::stop()
{
    m_running = false;
}

void Screenshots::dismiss() { }

void Screenshots::setFolder(const std::optional<QUrl>& folder)
{
    // Placeholder: writing the desktop's screenshot location comes with the
    // screenshot work; until then the choice only lasts for this run.
    m_watchedFolder = folder;
    Q_EMIT changed();
}

void Screenshots::setReplacesMacOSPreview(bool on, UserDefaults& defaults)
{
    if (defaults.boolean(kPreviewKey) == on)
        return;
    // No desktop here draws a floating thumbnail of its own, so there is no
    // preference to remember or restore; only the choice is kept.
    defaults.set(kPreviewKey, on);
}

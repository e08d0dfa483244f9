#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class UserDefaults;

// New screenshots offered in the notch and delivered to an agent.
class Screenshots final : public QObject
{
    Q_OBJECT
public:
    explicit Screenshots(QObject* parent = nullptr);
    ~Screenshots() override;

    // Starts watching the screenshot folder; no effect when already running.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // Withdraws the current offer; files are not touched.
    void dismiss();

    // The folder the watcher watches; set by each start, kept when it stops.
    const std::optional<QUrl>& watchedFolder() const { return m_watchedFolder; }

    // Where new screenshots are saved: a folder, or none for the system's default.
    void setFolder(const std::optional<QUrl>& folder);

    // Asked when a new screenshot arrives while no offer is shown.
    std::function<bool()> shouldOffer = [] { return true; };
    // Called after a new screenshot was added to the offer.
    std::function<void()> onOffer = [] {};

    // Whether the notch's own preview replaces the desktop's floating thumbnail;
    // stores "notchScreenshotPreview". No effect when the stored value already equals `on`.
    static void setReplacesMacOSPreview(bool on, UserDefaults& defaults);

Q_SIGNALS:
    void changed();

private:
    bool m_running = false;
    std::optional<QUrl> m_watchedFolder;
};

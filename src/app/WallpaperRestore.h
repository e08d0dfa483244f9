#pragma once

#include "platform/DesktopPicture.h"
#include "platform/Dispatch.h"
#include "settings/Setting.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

class Clock;
class PowerEvents;
class Screens;
class UserDefaults;

// Sets desktop pictures back to the user's own where they still show one of
// the renders kept in "Sarnwick/Wallpapers" (the folder's "index.json" records
// each render's original picture and placement), at start-up, when a screen
// comes or goes and after sleep; deletes the renders 30 days after the first
// start that found them, and an empty folder at once. This application never
// writes that folder: it only reads, restores from and deletes.
class WallpaperRestore final : public QObject
{
    Q_OBJECT
public:
    struct Placement
    {
        enum class Mode { fill, fit, stretch, center };
        Mode mode = Mode::fill;
        QList<double> fillRGBA; // sRGB red, green, blue, alpha, each 0 to 1

        // How the desktop should place the picture.
        DesktopPicture::Options desktopOptions() const;
        bool operator==(const Placement&) const = default;
    };

    // One render's original: the user's own picture and how it was placed.
    struct Original
    {
        QString path;
        Placement placement;
        bool operator==(const Original&) const = default;
    };

    // Render file name → its original.
    using Index = QMap<QString, Original>;

    struct Services
    {
        UserDefaults* defaults = nullptr;
        DesktopPicture* desktop = nullptr;
        Screens* screens = nullptr; // its changed() restores
        PowerEvents* power = nullptr; // its resumed() restores
        const Clock* clock = nullptr;
        QString directory; // the renders' folder
    };

    explicit WallpaperRestore(Services services, QObject* parent = nullptr);
    ~WallpaperRestore() override;

    // "Sarnwick/Wallpapers" in the user's data folder.
    static QString defaultDirectory();
    // The first time the renders were looked at: none is deleted until the grace period after it.
    static inline const Setting<std::optional<QDateTime>> storedSince {QStringLiteral("wallpaperRestore.since")};
    static constexpr qint64 kGracePeriodSeconds = 2'592'000;

    // The index file read as a whole: none when it is not one (malformed JSON,
    // a missing key, an unknown mode). An entry with fewer than four fill
    // components is left out.
    static std::optional<Index> parseIndex(const QByteArray& json);

    // Called once at start-up.
    void start();
    bool isStarted() const { return m_started; }
    // Whether the triggers are installed (there is an index).
    bool isWatching() const { return m_watching; }

    const QString& directory() const { return m_directory; }
    const Index& index() const { return m_index; }

    // The index entry of a picture: only for a render directly in the folder,
    // listed in the index, whose original picture still exists.
    std::optional<Original> original(const QUrl& picture) const;

    // Queue the work; it runs in order on the restore's own queue.
    void restoreVisibleSpaces();
    void deleteRendersAfterGracePeriod();

    // Waits until the queued work has run (tests).
    void waitForIdle();

private:
    void restoreNow();
    void deleteRendersNow();
    void removeFolderIfEmpty();

    Services m_services;
    QString m_directory;
    Index m_index;
    bool m_started = false;
    bool m_watching = false;
    std::atomic<bool> m_available {true};
    Dispatch::SerialQueue m_queue {QStringLiteral("app.quorbel.wallpaper")};
};

#pragma once

#include "app/UpdateFeed.h"
#include "notch/UpdateNotice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class Notifier;
class QTimer;
class Workspace;

// Software updates: reads the build's update feed over https at start and
// once a day and announces a newer release gently (a capsule in the notch, a
// button in the settings) instead of interrupting. "Check now" checks at once
// and opens the newer release's page; it never downloads or replaces the
// program. Without a feed in the build there are no updates. Main thread only.
class Updater final : public UpdateNotice
{
    Q_OBJECT
public:
    struct Config
    {
        QString feedAddress; // empty: updates are off
        QString currentVersion;
        int checkIntervalMs = 24 * 60 * 60 * 1000;
        qint64 maxFeedBytes = 1024 * 1024;
        int timeoutMs = 30'000;
        // Tests only: a feed on this machine over plain http.
        bool allowLoopbackHttp = false;

        // The build's feed and version.
        static Config standard();
    };

    // `workspace` opens a newer release's page.
    Updater(Config config, Notifier& notifier, Workspace& workspace, QObject* parent = nullptr);
    ~Updater() override;

    // Whether a check can start now (none is running).
    bool canCheck() const { return m_canCheck; }
    const std::optional<QString>& available() const override { return m_available; }
    // The build declares a usable update feed.
    bool isEnabled() const { return m_feed.isValid(); }

    // Checks at once; a newer release's page opens, otherwise the user hears
    // that they are up to date or why the check failed.
    void checkNow() override;

    // Whether an address may serve the feed: https, or plain http on this
    // machine when `allowLoopbackHttp`.
    static bool isAllowedFeed(const QUrl& url, bool allowLoopbackHttp);

    // What one reading of the feed gave.
    struct Outcome
    {
        std::optional<UpdateFeed::Release> newer;
        QString error; // not empty when the feed could not be read
    };
    // Reads the feed and picks the newest release above `currentVersion`.
    // Blocks: runs on a background queue.
    static Outcome readFeed(const Config& config, const QUrl& feed);

Q_SIGNALS:
    void canCheckChanged();

private:
    void check(bool byUser);
    void finish(const Outcome& outcome);
    void setAvailable(const std::optional<QString>& version);
    void setCanCheck(bool on);

    Config m_config;
    Notifier& m_notifier;
    Workspace& m_workspace;
    QUrl m_feed;
    QTimer* m_timer = nullptr;
    bool m_canCheck = false;
    bool m_checking = false;
    bool m_userWaiting = false;
    std::optional<QString> m_available;
};

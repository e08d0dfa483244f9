/*
 * Checks the update feed at start, at intervals and on request, and turns the result into an
 * announced version, a notification or an opened page. check() hands readFeed() copies of the
 * configuration and address to work with on a background queue, and finish() receives the outcome.
 * m_checking allows one check at a time, and m_userWaiting remembers that the user asked, even
 * when the timer began the running check.
 */
#include "app/Updater.h"

#include "app/Logging.h"
#include "platform/BundleInfo.h"
#include "platform/Dispatch.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Workspace.h"

#include <QHostAddress>
#include <QTimer>

#include <utility>

namespace {

const QString kUpdateCheckNotification = QStringLiteral("update-check");

// One GET of the feed on the calling thread; an error text when it gave no feed.
std::pair<QByteArray, QString> fetchUpdateFeed(const QUrl& url, qint64 maxBytes, int timeoutMs)
{
    HttpClient::Request request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    request.maxBytes = maxBytes;
    const HttpClient::Response response = HttpClient().send(request);
    if (!response.hasAnswer())
        return {{}, response.error};
    if (response.status != 200)
        return {{}, QStringLiteral("the feed answered with status %1").arg(response.status)};
    return {response.body, QString()};
}

} // namespace

Updater::Config Updater::Config::standard()
{
    Config c;
    c.feedAddress = BundleInfo::feedAddress();
    c.currentVersion = BundleInfo::version();
    return c;
}

Updater::Updater(Config config, Notifier& notifier, Workspace& workspace, QObject* parent)
    : UpdateNotice(parent)
    , m_config(std::move(config))
    , m_notifier(notifier)
    , m_workspace(workspace)
{
    // Returning early leaves m_feed invalid and makes no timer, so isEnabled() is false and
    // checkNow() does nothing. The same holds for a refused address below.
    if (m_config.feedAddress.isEmpty())
        return;
    const QUrl feed(m_config.feedAddress, QUrl::StrictMode);
    if (!isAllowedFeed(feed, m_config.allowLoopbackHttp)) {
        Log::system(QStringLiteral("Quorbel: the update feed must be an https address; updates are off"));
        return;
    }
    m_feed = feed;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_config.checkIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] { check(false); });
    // Checks start once construction is over, like the scheduled checks after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_timer->start();
            check(false);
        },
        Qt::QueuedConnection);
}

Updater::~Updater() = default;

bool Updater::isAllowedFeed(const QUrl& url, bool allowLoopbackHttp)
{
    // An address with a user name or password in it is refused, for https too.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http") || !allowLoopbackHttp)
        return false;
    const QHostAddress host(url.host());
    return url.host() == QLatin1String("localhost") || host.isLoopback();
}

Updater::Outcome Updater::readFeed(const Config& config, const QUrl& feed)
{
    const auto [body, error] = fetchUpdateFeed(feed, config.maxFeedBytes, config.timeoutMs);
    if (!error.isEmpty())
        return {std::nullopt, error};
    const auto releases = UpdateFeed::parse(body);
    if (!releases)
        return {std::nullopt, QStringLiteral("the feed is not a release feed")};
    // An empty `newer` with an empty error means the feed was read and holds nothing above the
    // current version.
    return {UpdateFeed::newest(*releases, config.currentVersion), QString()};
}

void Updater::checkNow()
{
    if (!isEnabled())
        return;
    // Set before the test below: if a check is already running, no second one starts, and finish()
    // answers the user with the running one's result.
    m_userWaiting = true;
    if (!m_checking)
        check(true);
}

void Updater::check(bool byUser)
{
    if (m_checking)
        return;
    m_checking = true;
    m_userWaiting = m_userWaiting || byUser;
    // m_canCheck starts out false, so for the first check this emits nothing; finish() raises it
    // for the first time.
    setCanCheck(false);
    Dispatch::then(
        Dispatch::run(Dispatch::utility(), [config = m_config, feed = m_feed] { return readFeed(config, feed); }), this,
        [this](const Outcome& outcome) { finish(outcome); });
}

void Updater::finish(const Outcome& outcome)
{
    // The flags are cleared before setCanCheck() emits, so a slot may start a new check at once.
    // The local copy keeps who asked for this one.
    const bool byUser = m_userWaiting;
    m_checking = false;
    m_userWaiting = false;
    setCanCheck(true);

    if (!outcome.error.isEmpty()) {
        // Nothing changes; the next check tries again.
        qCWarning(lcApp).noquote() << "update check failed:" << outcome.error;
        // A failed check by the timer is only logged, and a version announced earlier stays
        // available.
        if (byUser) {
            Notifier::Request r;
            r.identifier = kUpdateCheckNotification;
            r.title = QStringLiteral("Couldn't check for updates");
            r.body = outcome.error;
            m_notifier.deliver(r);
        }
        return;
    }
    if (!outcome.newer) {
        // Withdraws an earlier announcement, for example when the feed no longer lists that
        // release.
        setAvailable(std::nullopt);
        if (byUser) {
            Notifier::Request r;
            r.identifier = kUpdateCheckNotification;
            r.title = QStringLiteral("Quorbel is up to date");
            r.body = QStringLiteral("Version %1 is the newest.").arg(m_config.currentVersion);
            m_notifier.deliver(r);
        }
        return;
    }
    if (!byUser) {
        // Announced, not shown: the capsule and the settings button tell.
        setAvailable(outcome.newer->version);
        return;
    }
    // The user asked: the release's page is the update's own interface.
    setAvailable(std::nullopt);
    // Only a release that passed parse() gets here, so the page is an http or https address with a
    // host.
    if (!m_workspace.openURL(outcome.newer->page))
        qCWarning(lcApp) << "could not open the release page" << outcome.newer->page;
}

void Updater::setAvailable(const std::optional<QString>& version)
{
    // Repeated checks that find the same version emit nothing, so it is signalled once.
    if (version == m_available)
        return;
    m_available = version;
    Q_EMIT availableChanged();
}

void Updater::setCanCheck(bool on)
{
    if (on == m_canCheck)
        return;
    m_canCheck = on;
    Q_EMIT canCheckChanged();
}

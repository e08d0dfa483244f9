/*
 * Holds one offer of new screenshots at a time, from the watcher's report until the offer is ended
 * or runs out. Images enter through offer(), which adds them to m_shots and restarts a single
 * expiry timer. Sending, copying and deleting first collect the paths, then call dismiss() to
 * empty the offer, and only then touch the files. Moving files, typing into a terminal and
 * preparing the clipboard image happen in pool jobs that work on captured copies; their results
 * come back to this object, which fills the clipboard and reports handedOver(). The watcher is
 * pointed at a folder only between start() and stop().
 */
#include "desk/Screenshots.h"

#include "desk/Logging.h"
#include "desk/ScreenshotDelivery.h"
#include "desk/ScreenshotFolder.h"
#include "platform/Clock.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// An offer runs out this long after its last screenshot came.
constexpr int kOfferSeconds = 120;

} // namespace

Screenshots::Screenshots(Settings& settings, Services services, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(std::move(services))
{
    // Checked before anything else because the lines below already use these members: now() reads
    // the clock and the cleanup job takes ownFolder.
    Q_ASSERT_X(m_services.clock && m_services.after && m_services.focus && m_services.trash && m_services.process
            && m_services.deliver && !m_services.ownFolder.isEmpty() && m_services.shouldOffer,
        "Screenshots", "every service is handed in");
    m_folder = new ScreenshotFolder([this] { return now(); }, m_services.environment.configHome,
        [this] { followFolder(); }, [this](const QList<std::pair<QString, QImage>>& found) { offer(found); }, this);
    // The time is read here: the clock is lent and may be gone when the job runs.
    Dispatch::async(
        Dispatch::utility(), [folder = m_services.ownFolder, at = now()] { ScreenshotDelivery::cleanUp(folder, at); });
}

Screenshots::~Screenshots()
{
    // The timer's callback captures `this`, so it must not fire after the model is gone.
    if (m_expiry)
        m_expiry->cancel();
}

bool Screenshots::shouldOffer(bool hasPanels, const Settings& settings, bool hasSessions)
{
    // These two conditions are both required; after them either the preview or a session is
    // enough. With a panel, the setting on, the preview off and no session, the answer is no.
    if (!hasPanels || !settings.screenshotsToAgentsInEffect())
        return false;
    return settings.notchScreenshotPreview() || hasSessions;
}

QDateTime Screenshots::now() const
{
    return m_services.clock->now();
}

void Screenshots::setTargetID(const std::optional<QString>& id)
{
    if (m_targetID == id)
        return;
    m_targetID = id;
    Q_EMIT targetChanged();
}

QString Screenshots::screenshotFolder() const
{
    // A relative path counts as no choice. Cleaning makes different spellings equal, so "/a//b/"
    // and "/a/b" do not look like a move in followFolder().
    const QString chosen = m_settings.screenshotsFolder();
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen);
    // GNOME and KDE save into Screenshots under the pictures folder.
    return QDir::cleanPath(m_services.environment.picturesFolder + QStringLiteral("/Screenshots"));
}

void Screenshots::start()
{
    if (m_running)
        return;
    // Set before followFolder(), which returns at once while this is false.
    m_running = true;
    followFolder();
}

void Screenshots::stop()
{
    // The offer and m_watchedFolder are left alone, so a later start() on the same folder does not
    // count as a move.
    m_folder->stop();
    m_running = false;
}

QStringList Screenshots::watchedFolders() const
{
    return m_folder->watchedFolders();
}

int Screenshots::scansFinished() const
{
    return m_folder->scansFinished();
}

bool Screenshots::scansSettled() const
{
    return m_folder->scansSettled();
}

// Runs at start and whenever the folder, a folder above it or the pictures
// setting changes: follows the folder that screenshots go to now.
void Screenshots::followFolder()
{
    if (!m_running)
        return;
    const QString folder = screenshotFolder();
    const std::optional<QUrl> url = QUrl::fromLocalFile(folder);
    // Before the first start m_watchedFolder holds nothing and differs from every URL, so the
    // first call counts as a move.
    const bool moved = m_watchedFolder != url;
    m_watchedFolder = url;
    // Called even when the path is unchanged: a folder above it may have come or gone, which
    // changes what has to be watched.
    m_folder->watch(folder, !moved);
    if (moved)
        Q_EMIT watchedFolderChanged();
}

void Screenshots::setFolder(const std::optional<QUrl>& folder)
{
    // Anything but an absolute local path clears the choice; screenshotFolder() reads the empty
    // string as the desktop's default.
    if (folder && folder->isLocalFile() && QDir::isAbsolutePath(folder->toLocalFile()))
        m_settings.setScreenshotsFolder(QDir::cleanPath(folder->toLocalFile()));
    else
        m_settings.setScreenshotsFolder(QString());
    followFolder();
}

void Screenshots::offer(const QList<std::pair<QString, QImage>>& found)
{
    QList<Shot> added;
    // shouldOffer() is asked only until one file is accepted. If an offer is open, or the first of
    // three files gets a yes, the others join unasked.
    for (const auto& [path, image] : found) {
        // A refused path is never offered later: the folder reports each file once.
        if (m_shots.isEmpty() && added.isEmpty() && !shouldOffer())
            continue;
        qCInfo(lcScreenshot).noquote() << "screenshot: offering" << QFileInfo(path).fileName();
        added.append(Shot {QUuid::createUuid(), QUrl::fromLocalFile(path), image});
    }
    if (added.isEmpty())
        return;
    m_shots += added;
    // The oldest are at the front: 6 held and 5 new make 11, so the first 3 go.
    if (m_shots.size() > maxShots)
        m_shots.remove(0, m_shots.size() - maxShots);
    // Without this the earlier timer would still fire and end the enlarged offer too soon.
    if (m_expiry)
        m_expiry->cancel();
    // Cancelled with the model (see the destructor).
    m_expiry = m_services.after(kOfferSeconds * 1000, [this] { dismiss(); });
    Q_EMIT shotsChanged();
    Q_EMIT offered();
}

void Screenshots::dismiss()
{
    if (m_expiry) {
        m_expiry->cancel();
        m_expiry.reset();
    }
    // Both facts are noted first and both members cleared before either signal, so a slot sees no
    // shots and no target together. With nothing on offer and no target, no signal is sent.
    const bool hadShots = !m_shots.isEmpty();
    const bool hadTarget = m_targetID.has_value();
    m_shots.clear();
    m_targetID.reset();
    if (hadShots)
        Q_EMIT shotsChanged();
    if (hadTarget)
        Q_EMIT targetChanged();
}

void Screenshots::remove(const Shot& shot)
{
    // Shots compare by id, so a copy matches. When the last one goes, the target goes with it.
    const qsizetype removed = m_shots.removeAll(shot);
    const bool hadTarget = m_targetID.has_value();
    if (m_shots.isEmpty())
        m_targetID.reset();
    if (removed)
        Q_EMIT shotsChanged();
    if (hadTarget && !m_targetID)
        Q_EMIT targetChanged();
}

void Screenshots::deleteFiles()
{
    QStringList paths;
    // Collected first, because dismiss() empties m_shots.
    for (const Shot& shot : std::as_const(m_shots))
        paths << shot.url.toLocalFile();
    dismiss();
    m_services.trash(paths);
}

void Screenshots::send(const AgentSession& session, const QString& prompt)
{
    QStringList originals;
    for (const Shot& shot : std::as_const(m_shots))
        originals << shot.url.toLocalFile();
    dismiss();
    m_services.focus(session);
    const QString trimmed = prompt.trimmed();
    struct Handed
    {
        QStringList paths;
        bool delivered = false;
        QImage image;
    };
    // The job takes copies of the services, the folder and the time instead of `this`, as the
    // model may be gone while deliver() blocks.
    const QFuture<Handed> handed = Dispatch::run(Dispatch::userInitiated(),
        [originals, trimmed, session, folder = m_services.ownFolder, at = now(), process = m_services.process,
            deliver = m_services.deliver] {
            Handed out;
            for (const QString& path : originals)
                out.paths << ScreenshotDelivery::tidy(path, folder, [at] { return at; });
            const std::optional<qint32> pid = process(session);
            // Without a process deliver() is skipped, and the clipboard serves instead.
            out.delivered = pid && deliver(out.paths, trimmed, *pid);
            qCInfo(lcScreenshot).noquote()
                << "screenshot:" << out.paths.size() << (out.delivered ? "delivered" : "copied");
            // Made here on the pool, and only when the clipboard will be used.
            if (!out.delivered)
                out.image = ScreenshotDelivery::clipboardImage(out.paths);
            return out;
        });
    // Qt allows clipboard use on the GUI thread only, so this part waits for the job to end.
    Dispatch::then(handed, this, [this, trimmed](const Handed& out) {
        if (!out.delivered)
            ScreenshotDelivery::copyToClipboard(out.paths, trimmed, out.image);
        Q_EMIT handedOver(out.delivered);
    });
}

void Screenshots::copy()
{
    QStringList originals;
    for (const Shot& shot : std::as_const(m_shots))
        originals << shot.url.toLocalFile();
    dismiss();
    // The same path as in send(), without a session or prompt, so handedOver() reports false.
    const QFuture<std::pair<QStringList, QImage>> moved
        = Dispatch::run(Dispatch::userInitiated(), [originals, folder = m_services.ownFolder, at = now()] {
              QStringList paths;
              for (const QString& path : originals)
                  paths << ScreenshotDelivery::tidy(path, folder, [at] { return at; });
              return std::pair(paths, ScreenshotDelivery::clipboardImage(paths));
          });
    Dispatch::then(moved, this, [this](const std::pair<QStringList, QImage>& out) {
        ScreenshotDelivery::copyToClipboard(out.first, QString(), out.second);
        Q_EMIT handedOver(false);
    });
}

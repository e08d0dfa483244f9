#pragma once

#include "platform/Dispatch.h"
#include "platform/ProgramEnvironment.h"
#include "sessions/AgentSession.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class Clock;
class ScreenshotFolder;
class Settings;

// New screenshots offered in the notch, held until the user sends, copies,
// keeps or deletes them or the offer runs out, and delivered to an agent.
// The folder is watched by a ScreenshotFolder; the files are moved and copied
// as ScreenshotDelivery does. Main thread only.
class Screenshots final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Screenshots::Shot> shots READ shots NOTIFY shotsChanged)
public:
    struct Shot
    {
        QUuid id;
        QUrl url;
        QImage image;
        bool operator==(const Shot& other) const { return id == other.id; }
    };

    // What the model reads and calls, assembled by the application. Every
    // member is required.
    struct Services
    {
        const Clock* clock = nullptr;
        // Runs a function later, on the clock's time (the offer running out).
        std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after;
        // Brings a session's terminal to the front.
        std::function<void(const AgentSession&)> focus;
        // Moves files to the desktop's Trash.
        std::function<void(const QStringList& paths)> trash;
        // The process to type into for a session (Codex: looked up in its folder now).
        std::function<std::optional<qint32>(const AgentSession&)> process;
        // Types the paths and the prompt into a process's terminal; blocking.
        std::function<bool(const QStringList& paths, const QString& prompt, qint32 pid)> deliver;
        // Where the desktop's folders are: the pictures folder and its setting.
        ProgramEnvironment environment;
        // Quorbel's own folder for delivered screenshots (ScreenshotDelivery::defaultOwnFolder()).
        QString ownFolder;
        // Asked when a new screenshot arrives while no offer is shown.
        std::function<bool()> shouldOffer;
    };

    // `settings` keeps the chosen screenshot folder.
    Screenshots(Settings& settings, Services services, QObject* parent = nullptr);
    ~Screenshots() override;

    // Published state (each change sends its own signal).
    const QList<Shot>& shots() const { return m_shots; }
    const std::optional<QString>& targetID() const { return m_targetID; }
    void setTargetID(const std::optional<QString>& id);
    // The folder watched since the last start; kept when stopped.
    const std::optional<QUrl>& watchedFolder() const { return m_watchedFolder; }

    // Starts watching the screenshot folder; no effect when already running.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // Ends the offer; the files stay where they are.
    void dismiss();
    // Drops one shot from the offer; its file stays.
    void remove(const Shot& shot);
    // Ends the offer and moves its files to the Trash.
    void deleteFiles();
    // Ends the offer; the files move to Quorbel's folder and their paths, then
    // the prompt, are typed into the session's terminal (else copied).
    void send(const AgentSession& session, const QString& prompt);
    // Ends the offer; the files move to Quorbel's folder and go to the clipboard.
    void copy();

    // Where new screenshots are saved: a folder, or none for the desktop's default.
    void setFolder(const std::optional<QUrl>& folder);
    // The folder the desktop saves screenshots into: the chosen one, else
    // $XDG_PICTURES_DIR/Screenshots.
    QString screenshotFolder() const;
    // The folders watched now (see ScreenshotFolder).
    QStringList watchedFolders() const;
    // What a new screenshot asks while no offer is shown.
    bool shouldOffer() const { return m_services.shouldOffer(); }
    // The application's answer: while a panel can show the offer and
    // screenshots go to agents, when the notch's own preview is on or an agent
    // session runs.
    static bool shouldOffer(bool hasPanels, const Settings& settings, bool hasSessions);

    // Folder rescans finished so far, and whether none runs or is asked for (see ScreenshotFolder).
    int scansFinished() const;
    bool scansSettled() const;

    // The most shots on offer at once; a newer one pushes the oldest out.
    static constexpr int maxShots = 8;

Q_SIGNALS:
    // The shots on offer changed.
    void shotsChanged();
    // The session the shots are being composed for changed.
    void targetChanged();
    // The watched folder moved.
    void watchedFolderChanged();
    // New screenshots were added to the offer.
    void offered();
    // A send or copy finished in the background (true: typed into the terminal).
    void handedOver(bool delivered);

private:
    void followFolder();
    void offer(const QList<std::pair<QString, QImage>>& found);
    QDateTime now() const;

    Settings& m_settings;
    Services m_services;
    QList<Shot> m_shots;
    std::optional<QString> m_targetID;
    std::optional<QUrl> m_watchedFolder;
    bool m_running = false;
    ScreenshotFolder* m_folder;
    Dispatch::WorkItemPtr m_expiry;
};

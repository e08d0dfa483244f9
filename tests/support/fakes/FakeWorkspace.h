#pragma once

// A workspace that records what it is asked and answers what the test sets;
// handed to what the test builds.
#include "platform/Workspace.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

namespace TestSupport {

class FakeWorkspace final : public Workspace
{
public:
    // Answers.
    std::optional<RunningApp> front;
    std::optional<QString> title;
    QHash<qint32, QString> apps; // process id to application id
    QSet<QString> installed; // application ids
    QSet<QString> linkSchemes; // schemes some application opens
    QSet<qint32> owners; // processes that own a window
    bool everyWindow = true; // false: a Wayland session, where only X11 windows are seen

    // Records, in order: "activate <pid> <id>", "url <url>", "link <url>",
    // "reveal <folder>", "open <folder> <id>", "file <path>", "trash <path>".
    QStringList actions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_actions;
    }

    std::optional<RunningApp> frontmostApplication() override { return front; }
    std::optional<QString> frontWindowTitle() override { return title; }
    std::optional<RunningApp> runningApplication(qint32 pid) override
    {
        const auto it = apps.constFind(pid);
        return it == apps.cend() ? std::nullopt : std::optional<RunningApp>({pid, *it});
    }
    QList<RunningApp> runningApplications(const QString& appID) override
    {
        QList<RunningApp> out;
        for (auto it = apps.cbegin(); it != apps.cend(); ++it) {
            if (it.value() == appID)
                out.append({it.key(), it.value()});
        }
        std::sort(out.begin(), out.end(), [](const RunningApp& a, const RunningApp& b) { return a.pid < b.pid; });
        return out;
    }
    QSet<qint32> windowOwners() override { return owners; }
    bool seesEveryWindow() override { return everyWindow; }
    bool isInstalled(const QString& appID) override { return installed.contains(appID); }
    bool canOpenAppLink(const QUrl& url) override { return linkSchemes.contains(url.scheme()); }
    bool activate(const RunningApp& app) override
    {
        record(QStringLiteral("activate %1 %2").arg(app.pid).arg(app.appID));
        return true;
    }
    bool openURL(const QUrl& url) override
    {
        record(QStringLiteral("url ") + url.toString());
        return true;
    }
    bool openAppLink(const QUrl& url) override
    {
        record(QStringLiteral("link ") + url.toString());
        return true;
    }
    bool reveal(const QString& folder) override
    {
        record(QStringLiteral("reveal ") + folder);
        return true;
    }
    bool openFolder(const QString& folder, const QString& appID) override
    {
        record(QStringLiteral("open ") + folder + QLatin1Char(' ') + appID);
        return true;
    }

    bool openFile(const QString& path) override
    {
        record(QStringLiteral("file ") + path);
        return true;
    }
    void moveToTrash(const QStringList& paths) override
    {
        for (const QString& path : paths)
            record(QStringLiteral("trash ") + path);
    }

private:
    void record(const QString& action)
    {
        QMutexLocker lock(&m_mutex);
        m_actions.append(action);
    }
    mutable QMutex m_mutex;
    QStringList m_actions;
};

} // namespace TestSupport

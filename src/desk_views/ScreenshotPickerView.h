#pragma once

#include "desk/ProjectGroups.h"
#include "desk/Screenshots.h"
#include "sessions/AgentSession.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class PlainButton;
class QLineEdit;
class QVBoxLayout;
class Text;

// The screenshots on offer in the Agents tab: the chooser (thumbnails with
// Save, Delete and Copy, and the running sessions grouped by project), or, once
// a session is picked, the composer for that session.
class ScreenshotPicker final : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void(const AgentSession&, const QString& prompt)> send;
        std::function<void(const Screenshots::Shot&)> remove;
        std::function<void()> copy;
        std::function<void()> keep;
        std::function<void()> deleteFiles;
        std::function<void(bool)> onEditing;
    };

    ScreenshotPicker(Screenshots& screenshots, QList<AgentSession> sessions, Callbacks callbacks, bool isPreview,
        QWidget* parent = nullptr);
    // The picker the Agents tab offers: each choice acts on the model, then
    // `done` (the notch closes); removing the last shot ends it too.
    static ScreenshotPicker* offer(Screenshots& screenshots, QList<AgentSession> sessions, std::function<void()> done,
        std::function<void(bool)> onEditing, bool isPreview, QWidget* parent);
    ~ScreenshotPicker() override;

    void setSessions(const QList<AgentSession>& sessions);
    // Which face shows: the composer's session, or none for the chooser.
    std::optional<QString> composing() const { return m_composing; }
    QWidget* face() const { return m_face; }
    // The group keys the user folded.
    const QSet<QString>& collapsed() const { return m_collapsed; }
    void toggle(const QString& key);
    // The composer's prompt field; null on the chooser.
    QLineEdit* promptField() const { return m_prompt; }

    // The line under a row's label: its folder (unless it names the group) and profile.
    static QString detailLine(const AgentSession& session, const std::optional<QString>& group);
    // What a session is called: its brief, else its title, else its name.
    static QString label(const AgentSession& session);

private:
    void refresh();
    QWidget* makeChooser();
    QWidget* makeShotsColumn(QWidget* face);
    QWidget* makeTargetsColumn(QWidget* face);
    QWidget* makeGroupHeader(const ProjectGroups::Group& group, bool folded, QWidget* parent);
    QWidget* makeTarget(const AgentSession& session, const std::optional<QString>& groupName, QWidget* parent);
    QWidget* makeCompose(const AgentSession& session);
    QWidget* makeThumbnail(const Screenshots::Shot& shot, int maxHeight, QWidget* parent);
    void sendPrompt(const AgentSession& session);

    Screenshots& m_screenshots;
    QList<AgentSession> m_sessions;
    Callbacks m_callbacks;
    bool m_isPreview;
    QSet<QString> m_collapsed;
    // Each session folder's repository root, found once while the picker is up.
    QHash<QString, QString> m_roots;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_face;
    std::optional<QString> m_composing;
    QList<QUuid> m_shownShots;
    QLineEdit* m_prompt = nullptr;
    Text* m_footer = nullptr;
    PlainButton* m_sendButton = nullptr;
};

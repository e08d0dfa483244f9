#pragma once

#include "agents/Agents.h"
#include "desk/ProjectGroups.h"
#include "desk/Screenshots.h"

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
        std::function<void(const Agents::Session&, const QString& prompt)> send;
        std::function<void(const Screenshots::Shot&)> remove;
        std::function<void()> copy;
        std::function<void()> keep;
        std::function<void()> deleteFiles;
        std::function<void(bool)> onEditing;
    };

    ScreenshotPicker(Screenshots& screenshots, QList<Agents::Session> sessions, Callbacks callbacks, bool isPreview,
        QWidget* parent = nullptr);
    ~ScreenshotPicker() override;

    void setSessions(const QList<Agents::Session>& sessions);
    // Which face shows: the composer's session, or none for the chooser.
    std::optional<QString> composing() const { return m_composing; }
    QWidget* face() const { return m_face; }
    // The group keys the user folded.
    const QSet<QString>& collapsed() const { return m_collapsed; }
    void toggle(const QString& key);
    // The composer's prompt field; null on the chooser.
    QLineEdit* promptField() const { return m_prompt; }

    // The line under a row's label: its folder (unless it names the group) and profile.
    static QString detailLine(const Agents::Session& session, const std::optional<QString>& group);
    // What a session is called: its brief, else its title, else its name.
    static QString label(const Agents::Session& session);

private:
    void refresh();
    QWidget* makeChooser();
    QWidget* makeShotsColumn(QWidget* face);
    QWidget* makeTargetsColumn(QWidget* face);
    QWidget* makeGroupHeader(const ProjectGroups::Group& group, bool folded, QWidget* parent);
    QWidget* makeTarget(const Agents::Session& session, const std::optional<QString>& groupName, QWidget* parent);
    QWidget* makeCompose(const Agents::Session& session);
    QWidget* makeThumbnail(const Screenshots::Shot& shot, int maxHeight, QWidget* parent);
    void sendPrompt(const Agents::Session& session);

    Screenshots& m_screenshots;
    QList<Agents::Session> m_sessions;
    Callbacks m_callbacks;
    bool m_isPreview;
    QSet<QString> m_collapsed;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_face;
    std::optional<QString> m_composing;
    QList<QUuid> m_shownShots;
    QLineEdit* m_prompt = nullptr;
    Text* m_footer = nullptr;
    PlainButton* m_sendButton = nullptr;
};

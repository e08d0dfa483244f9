#pragma once

#include "app/SettingsRows.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class LinkButton;
class LogoMark;
class OpenShortcut;
class OptionRow;
class QScrollArea;
class QShortcut;
class Screenshots;
class Settings;
class SmallButton;
class Text;
class Updater;
class Workspace;

// The settings window behind the tray icon: every switch is bound to its
// setting (shown again on the setting's own change), and the other rows follow
// the login item, the updater, the screenshot model and the build.
class PopoverView final : public QWidget
{
    Q_OBJECT
public:
    // What the feedback form is opened for.
    enum class FeedbackKind { bug, need };

    // What the rows show and switch; the application's assembly has them.
    struct Parts
    {
        Settings& settings;
        // Launch at login.
        AppModel& model;
        Updater& updater;
        OpenShortcut& shortcut;
        // The folder row's screenshot folder.
        Screenshots& screenshots;
        // Shows the screenshot folder.
        Workspace& workspace;
    };

    // What the window's buttons open outside the settings. The application's
    // own are `standard()`; tests hand in fakes. A window left empty is not in
    // this build: its button is left out.
    struct Services
    {
        std::function<void()> showReviewProfiles;
        std::function<void()> showSetup;
        std::function<void(FeedbackKind)> showFeedback;
        ScreenshotFolderRow::Chooser chooseFolder;
        std::function<void()> quit;

        static Services standard();
    };

    // What the build says about itself.
    struct Build
    {
        std::optional<QString> channel; // already checked: none for a placeholder
        QString shortVersion;

        static Build standard();
    };

    // The footer's update button.
    struct UpdateButton
    {
        bool shown = false;
        QString title;
        bool enabled = false;
        bool operator==(const UpdateButton&) const = default;
    };
    // Whether the header carries the channel's pre-release badge.
    static bool showsChannelBadge(const std::optional<QString>& channel);

    static UpdateButton updateButtonFor(const std::optional<QString>& available, bool isEnabled, bool canCheck);

    explicit PopoverView(Parts parts, QWidget* parent = nullptr);
    PopoverView(Parts parts, Services services, Build build, QWidget* parent = nullptr);

    // Shows the window kept in `slot`, making it first when there is none, and
    // brings it to the front: one window however often it is opened.
    static PopoverView* present(QPointer<PopoverView>& slot, Parts parts, Services services);

    static constexpr int fixedWidth = 320;
    // Where the window's frame may begin on a screen: below the desktop's
    // panels (its available area) and below the closed notch, with a margin.
    static int frameTop(const QRect& available, const QRect& screen);

    // For tests: the rows and buttons by their titles.
    QList<OptionRow*> optionRows() const;
    OptionRow* optionRow(const QString& title) const;
    QWidget* channelBadge() const { return m_badge; }
    Text* versionLine() const { return m_version; }
    // Under "Launch at login": what starts at login when that differs from this run.
    Text* loginNotice() const { return m_loginNotice; }
    LinkButton* updateButton() const { return m_update; }
    ScreenshotFolderRow* screenshotFolderRow() const { return m_folderRow; }
    QWidget* reviewProfilesRow() const { return m_reviewRow; }
    // Where the logo view and the shortcut recorder go once they exist.
    LogoMark* logo() const { return m_logo; }
    QWidget* shortcutRecorderSlot() const { return m_recorderSlot; }
    QShortcut* quitShortcut() const { return m_quitShortcut; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSections();
    QWidget* buildNextUp();
    QWidget* buildFooter();
    // A switch bound to one setting: its reading, its assignment and its change signal.
    OptionRow* addOption(QLayout* layout, const QString& title, const QString& symbol,
        const std::optional<QString>& help, bool (Settings::*read)() const, void (Settings::*write)(bool),
        void (Settings::*changed)());
    // The rows that come and go with the notch, screenshots and GitHub switches.
    void refreshShownRows();
    void refreshLogin();
    void refreshUpdate();
    void fitHeight();

    Parts m_parts;
    Services m_services;
    Build m_build;

    QList<OptionRow*> m_rows;
    OptionRow* m_loginRow = nullptr;
    LogoMark* m_logo = nullptr;
    QWidget* m_badge = nullptr;
    Text* m_version = nullptr;
    Text* m_loginNotice = nullptr;
    QList<QWidget*> m_notchOnly;
    QList<QWidget*> m_screenshotsOnly;
    QList<QWidget*> m_githubOnly;
    QWidget* m_shortcutRow = nullptr;
    QWidget* m_recorderSlot = nullptr;
    ScreenshotFolderRow* m_folderRow = nullptr;
    QWidget* m_reviewRow = nullptr;
    LinkButton* m_update = nullptr;
    QShortcut* m_quitShortcut = nullptr;
    QScrollArea* m_scroll = nullptr;
    bool m_lastNotchPanel = false;
    bool m_lastGithubActions = false;
};

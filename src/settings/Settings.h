#pragma once

#include "settings/Setting.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class UserDefaults;

// The user's preferences: the switches of the settings window, the first-run
// window's answers, the composer's last choices and the other keys that more
// than one part reads. Each is declared once below (key, type, default), read
// and written only through this object, and has one change signal, sent on
// every assignment (also one that keeps the value: an assignment is the user's
// choice, and what it switches runs each time). Reads are live from the user
// defaults. What a setting switches elsewhere is connected by the application's
// assembly. A model's own stored state is declared as a Setting in that model.
// Main thread for writes.
class Settings final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool notchPanel READ notchPanel WRITE setNotchPanel NOTIFY notchPanelChanged)
    Q_PROPERTY(bool githubActions READ githubActions WRITE setGithubActions NOTIFY githubActionsChanged)
    Q_PROPERTY(
        bool agentNotifications READ agentNotifications WRITE setAgentNotifications NOTIFY agentNotificationsChanged)
    Q_PROPERTY(bool alertGlow READ alertGlow WRITE setAlertGlow NOTIFY alertGlowChanged)
    Q_PROPERTY(bool screenshotsToAgents READ screenshotsToAgents WRITE setScreenshotsToAgents NOTIFY
            screenshotsToAgentsChanged)
    Q_PROPERTY(bool notchScreenshotPreview READ notchScreenshotPreview WRITE setNotchScreenshotPreview NOTIFY
            notchScreenshotPreviewChanged)
    Q_PROPERTY(bool notchNames READ notchNames WRITE setNotchNames NOTIFY notchNamesChanged)
    Q_PROPERTY(bool notchOnEveryDisplay READ notchOnEveryDisplay WRITE setNotchOnEveryDisplay NOTIFY
            notchOnEveryDisplayChanged)
    Q_PROPERTY(bool aiBriefs READ aiBriefs WRITE setAiBriefs NOTIFY aiBriefsChanged)
    Q_PROPERTY(bool aiBriefsChosen READ aiBriefsChosen WRITE setAiBriefsChosen NOTIFY aiBriefsChosenChanged)
    Q_PROPERTY(QString launcherAgent READ launcherAgent WRITE setLauncherAgent NOTIFY launcherAgentChanged)
    Q_PROPERTY(QString launcherProject READ launcherProject WRITE setLauncherProject NOTIFY launcherProjectChanged)
    Q_PROPERTY(QString launcherTerminal READ launcherTerminal WRITE setLauncherTerminal NOTIFY launcherTerminalChanged)
    Q_PROPERTY(
        QString screenshotsFolder READ screenshotsFolder WRITE setScreenshotsFolder NOTIFY screenshotsFolderChanged)
    Q_PROPERTY(QString openShortcut READ openShortcut WRITE setOpenShortcut NOTIFY openShortcutChanged)
    Q_PROPERTY(qint64 onboardingFinishedVersion READ onboardingFinishedVersion WRITE setOnboardingFinishedVersion NOTIFY
            onboardingFinishedVersionChanged)
    Q_PROPERTY(QString feedbackEmail READ feedbackEmail WRITE setFeedbackEmail NOTIFY feedbackEmailChanged)
    Q_PROPERTY(bool reviewsDataNoticeSeen READ reviewsDataNoticeSeen WRITE setReviewsDataNoticeSeen NOTIFY
            reviewsDataNoticeSeenChanged)

public:
    // The declarations. The switches whose fallback is true are registered
    // (read as true while nothing is stored, never written by registering).
    struct Keys
    {
        static inline const Setting<bool> notchPanel {QStringLiteral("notchPanel"), true};
        static inline const Setting<bool> githubActions {QStringLiteral("githubActions"), true};
        static inline const Setting<bool> agentNotifications {QStringLiteral("agentNotifications"), true};
        static inline const Setting<bool> alertGlow {QStringLiteral("alertGlow"), true};
        static inline const Setting<bool> screenshotsToAgents {QStringLiteral("screenshotsToAgents"), true};
        static inline const Setting<bool> notchScreenshotPreview {QStringLiteral("notchScreenshotPreview")};
        static inline const Setting<bool> notchNames {QStringLiteral("notchNames"), true};
        static inline const Setting<bool> notchOnEveryDisplay {QStringLiteral("notchOnEveryDisplay"), true};
        static inline const Setting<bool> aiBriefs {QStringLiteral("aiBriefs"), true};
        // True once the user answered whether to have AI briefs.
        static inline const Setting<bool> aiBriefsChosen {QStringLiteral("aiBriefsChosen")};
        // The new-agent composer's last choices, also the agent and terminal a CI
        // fix or a review's follow-up starts with.
        static inline const Setting<QString> launcherAgent {QStringLiteral("launcher.agent")};
        static inline const Setting<QString> launcherProject {QStringLiteral("launcher.project")};
        static inline const Setting<QString> launcherTerminal {QStringLiteral("launcher.terminal")};
        // The folder screenshots are saved to and watched in; nothing: the desktop's.
        static inline const Setting<QString> screenshotsFolder {QStringLiteral("screenshots.folder")};
        // The open shortcut as the shortcut model encodes it; nothing stored: its default.
        // A key sequence's text, or the older stored form (data).
        static inline const Setting<QVariant> openShortcut {QStringLiteral("openShortcut")};
        // The first-run walk-through's version the user finished.
        static inline const Setting<qint64> onboardingFinishedVersion {QStringLiteral("onboarding.finishedVersion")};
        // How often the walk-through of a version was closed before its end.
        static Setting<qint64> onboardingClosedEarly(int version)
        {
            return Setting<qint64>(QStringLiteral("onboarding.closedEarly.") + QString::number(version));
        }
        // The reply address last given in the feedback form.
        static inline const Setting<QString> feedbackEmail {QStringLiteral("feedback.email")};
        // The pull-request pane said where a review's data goes.
        static inline const Setting<bool> reviewsDataNoticeSeen {QStringLiteral("reviews.dataNoticeSeen")};
    };

    // Registers the switches' defaults in `defaults`, which must outlive this.
    explicit Settings(UserDefaults& defaults, QObject* parent = nullptr);

    // The switches, as the settings window shows them (the platform's Boolean reading).
    bool notchPanel() const;
    void setNotchPanel(bool on);
    bool githubActions() const;
    void setGithubActions(bool on);
    bool agentNotifications() const;
    void setAgentNotifications(bool on);
    bool alertGlow() const;
    void setAlertGlow(bool on);
    bool screenshotsToAgents() const;
    // Off also switches the notch's screenshot preview off.
    void setScreenshotsToAgents(bool on);
    bool notchScreenshotPreview() const;
    // Stores the key only when the choice differs from what is stored.
    void setNotchScreenshotPreview(bool on);
    bool notchNames() const;
    void setNotchNames(bool on);
    bool notchOnEveryDisplay() const;
    void setNotchOnEveryDisplay(bool on);
    bool aiBriefs() const;
    // Also answers the briefs question ("aiBriefsChosen" = true).
    void setAiBriefs(bool on);
    bool aiBriefsChosen() const;
    void setAiBriefsChosen(bool on);

    // How the features read four of the switches: on unless a Boolean false is
    // stored, so a hand-edited value of another type leaves the feature on.
    bool notchOnEveryDisplayInEffect() const;
    bool notchNamesInEffect() const;
    bool screenshotsToAgentsInEffect() const;
    bool agentNotificationsInEffect() const;

    QString launcherAgent() const;
    void setLauncherAgent(const QString& id);
    QString launcherProject() const;
    void setLauncherProject(const QString& path);
    QString launcherTerminal() const;
    void setLauncherTerminal(const QString& raw);

    QString screenshotsFolder() const;
    // An empty path forgets the choice.
    void setScreenshotsFolder(const QString& path);

    // The stored text; empty when none is stored or the older form is.
    QString openShortcut() const;
    // The older stored form: what is stored when it is no text (data, or
    // empty for anything else); none when text or nothing is stored.
    std::optional<QByteArray> openShortcutOldForm() const;
    bool hasOpenShortcut() const;
    void setOpenShortcut(const QString& text);

    qint64 onboardingFinishedVersion() const;
    void setOnboardingFinishedVersion(qint64 version);
    qint64 onboardingClosedEarly(int version) const;
    void setOnboardingClosedEarly(int version, qint64 count);

    QString feedbackEmail() const;
    void setFeedbackEmail(const QString& address);

    bool reviewsDataNoticeSeen() const;
    void setReviewsDataNoticeSeen(bool seen);

Q_SIGNALS:
    void notchPanelChanged();
    void githubActionsChanged();
    void agentNotificationsChanged();
    void alertGlowChanged();
    void screenshotsToAgentsChanged();
    void notchScreenshotPreviewChanged();
    void notchNamesChanged();
    void notchOnEveryDisplayChanged();
    void aiBriefsChanged();
    void aiBriefsChosenChanged();
    void launcherAgentChanged();
    void launcherProjectChanged();
    void launcherTerminalChanged();
    void screenshotsFolderChanged();
    void openShortcutChanged();
    void onboardingFinishedVersionChanged();
    void onboardingClosedEarlyChanged();
    void feedbackEmailChanged();
    void reviewsDataNoticeSeenChanged();

private:
    // Stores the value; says so only when what is stored changed (a value
    // first stored counts, as a strict reading then differs).
    template <typename T> void assign(const Setting<T>& setting, const T& value, void (Settings::*changed)())
    {
        const bool same = setting.isStored(m_defaults) && setting.read(m_defaults) == value;
        setting.write(m_defaults, value);
        if (!same)
            Q_EMIT(this->*changed)();
    }

    UserDefaults& m_defaults;
};

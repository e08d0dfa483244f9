/*
 * Gives typed access to the user defaults through the Setting objects in Keys. Getters read the
 * defaults on every call and keep no copy, so a value altered there by other code shows at the
 * next read, but without a signal from here. Setters mostly share assign(), which compares with
 * what is stored, writes, then emits, so a connected slot already reads the new value. Assigning a
 * value that is already stored writes it again but emits nothing. The screenshot preview and the
 * clearing of the screenshots folder have their own rules for when to write and emit.
 */
#include "settings/Settings.h"

#include "platform/UserDefaults.h"

Settings::Settings(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Registered values are read but never written: a first run stores nothing.
    QVariantMap registered;
    // These are the switches whose fallback is true. Those that default to false are left out,
    // since their absence already reads as false.
    for (const Setting<bool>* s : {&Keys::notchPanel, &Keys::githubActions, &Keys::alertGlow, &Keys::notchNames,
             &Keys::screenshotsToAgents, &Keys::agentNotifications, &Keys::notchOnEveryDisplay, &Keys::aiBriefs})
        registered.insert(s->key(), s->fallback());
    m_defaults.registerDefaults(registered);
}

bool Settings::notchPanel() const
{
    return Keys::notchPanel.read(m_defaults);
}

void Settings::setNotchPanel(bool on)
{
    // Registering does not count as storing: the first assignment of true emits the signal even
    // though the getter returned true before. A second one is silent.
    assign(Keys::notchPanel, on, &Settings::notchPanelChanged);
}

bool Settings::githubActions() const
{
    return Keys::githubActions.read(m_defaults);
}

void Settings::setGithubActions(bool on)
{
    assign(Keys::githubActions, on, &Settings::githubActionsChanged);
}

bool Settings::agentNotifications() const
{
    return Keys::agentNotifications.read(m_defaults);
}

void Settings::setAgentNotifications(bool on)
{
    assign(Keys::agentNotifications, on, &Settings::agentNotificationsChanged);
}

bool Settings::alertGlow() const
{
    return Keys::alertGlow.read(m_defaults);
}

void Settings::setAlertGlow(bool on)
{
    assign(Keys::alertGlow, on, &Settings::alertGlowChanged);
}

bool Settings::screenshotsToAgents() const
{
    return Keys::screenshotsToAgents.read(m_defaults);
}

void Settings::setScreenshotsToAgents(bool on)
{
    // The signal goes out before the preview is switched off below, so a slot connected to it can
    // still read the preview as on.
    assign(Keys::screenshotsToAgents, on, &Settings::screenshotsToAgentsChanged);
    // Nothing left to preview without screenshots to offer; switching them on
    // again leaves the preview as it is.
    if (!on)
        setNotchScreenshotPreview(false);
}

bool Settings::notchScreenshotPreview() const
{
    return Keys::notchScreenshotPreview.read(m_defaults);
}

void Settings::setNotchScreenshotPreview(bool on)
{
    // No Linux desktop has a floating thumbnail of its own to switch off or give
    // back, so only the choice is stored, and only when it changes.
    if (notchScreenshotPreview() == on)
        return;
    // Does not use assign(), which would store a first false and announce it. Here, choosing false
    // while nothing is stored returns above and leaves the key absent.
    Keys::notchScreenshotPreview.write(m_defaults, on);
    Q_EMIT notchScreenshotPreviewChanged();
}

bool Settings::notchNames() const
{
    return Keys::notchNames.read(m_defaults);
}

void Settings::setNotchNames(bool on)
{
    assign(Keys::notchNames, on, &Settings::notchNamesChanged);
}

bool Settings::notchOnEveryDisplay() const
{
    return Keys::notchOnEveryDisplay.read(m_defaults);
}

void Settings::setNotchOnEveryDisplay(bool on)
{
    assign(Keys::notchOnEveryDisplay, on, &Settings::notchOnEveryDisplayChanged);
}

bool Settings::aiBriefs() const
{
    return Keys::aiBriefs.read(m_defaults);
}

void Settings::setAiBriefs(bool on)
{
    // Choosing either way is a choice made.
    assign(Keys::aiBriefs, on, &Settings::aiBriefsChanged);
    // Runs after aiBriefsChanged was emitted, so a slot of that signal still sees the earlier
    // aiBriefsChosen. Its own signal is sent only if true was not stored yet.
    assign(Keys::aiBriefsChosen, true, &Settings::aiBriefsChosenChanged);
}

bool Settings::aiBriefsChosen() const
{
    return Keys::aiBriefsChosen.read(m_defaults);
}

void Settings::setAiBriefsChosen(bool on)
{
    assign(Keys::aiBriefsChosen, on, &Settings::aiBriefsChosenChanged);
}

// Differs from notchOnEveryDisplay() when the stored value is not a Boolean: a stored number 0
// reads as false there, but as the fallback true here. The three methods below follow the same
// rule.
bool Settings::notchOnEveryDisplayInEffect() const
{
    return Keys::notchOnEveryDisplay.readStrictly(m_defaults);
}

bool Settings::notchNamesInEffect() const
{
    return Keys::notchNames.readStrictly(m_defaults);
}

bool Settings::screenshotsToAgentsInEffect() const
{
    return Keys::screenshotsToAgents.readStrictly(m_defaults);
}

bool Settings::agentNotificationsInEffect() const
{
    return Keys::agentNotifications.readStrictly(m_defaults);
}

QString Settings::launcherAgent() const
{
    return Keys::launcherAgent.read(m_defaults);
}

// An empty id is passed to the defaults as text like any other; it does not remove the key the way
// an empty path does in setScreenshotsFolder().
void Settings::setLauncherAgent(const QString& id)
{
    assign(Keys::launcherAgent, id, &Settings::launcherAgentChanged);
}

QString Settings::launcherProject() const
{
    return Keys::launcherProject.read(m_defaults);
}

void Settings::setLauncherProject(const QString& path)
{
    assign(Keys::launcherProject, path, &Settings::launcherProjectChanged);
}

QString Settings::launcherTerminal() const
{
    return Keys::launcherTerminal.read(m_defaults);
}

void Settings::setLauncherTerminal(const QString& raw)
{
    assign(Keys::launcherTerminal, raw, &Settings::launcherTerminalChanged);
}

QString Settings::screenshotsFolder() const
{
    return Keys::screenshotsFolder.read(m_defaults);
}

void Settings::setScreenshotsFolder(const QString& path)
{
    if (!path.isEmpty()) {
        assign(Keys::screenshotsFolder, path, &Settings::screenshotsFolderChanged);
        return;
    }
    // With no stored folder there is nothing to forget, so clearing twice signals once.
    if (!Keys::screenshotsFolder.isStored(m_defaults))
        return;
    Keys::screenshotsFolder.remove(m_defaults);
    Q_EMIT screenshotsFolderChanged();
}

// An empty result has several causes: nothing stored, a value that is not text, or stored empty
// text. hasOpenShortcut() and openShortcutOldForm() tell them apart.
QString Settings::openShortcut() const
{
    const QVariant stored = Keys::openShortcut.read(m_defaults);
    return stored.typeId() == QMetaType::QString ? stored.toString() : QString();
}

std::optional<QByteArray> Settings::openShortcutOldForm() const
{
    // This check has to come first: with nothing stored, the read below gives an invalid QVariant,
    // which is not text and would be reported as an empty old form.
    if (!Keys::openShortcut.isStored(m_defaults))
        return std::nullopt;
    const QVariant stored = Keys::openShortcut.read(m_defaults);
    if (stored.typeId() == QMetaType::QString)
        return std::nullopt;
    // Stored data is returned as it is. Another type, such as a number, gives an empty array,
    // which still tells the caller that something other than text is there.
    return stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : QByteArray();
}

bool Settings::hasOpenShortcut() const
{
    return Keys::openShortcut.isStored(m_defaults);
}

void Settings::setOpenShortcut(const QString& text)
{
    // The text is wrapped because assign() deduces one type from both the setting and the value,
    // and this setting holds a QVariant. Writing text replaces an older stored form, after which
    // openShortcutOldForm() returns none.
    assign(Keys::openShortcut, QVariant(text), &Settings::openShortcutChanged);
}

qint64 Settings::onboardingFinishedVersion() const
{
    return Keys::onboardingFinishedVersion.read(m_defaults);
}

void Settings::setOnboardingFinishedVersion(qint64 version)
{
    assign(Keys::onboardingFinishedVersion, version, &Settings::onboardingFinishedVersionChanged);
}

// The key is built per version, so counts stay separate: version 3 reads
// "onboarding.closedEarly.3". Zero when nothing is stored for it.
qint64 Settings::onboardingClosedEarly(int version) const
{
    return Keys::onboardingClosedEarly(version).read(m_defaults);
}

// Stores the count as given and adds nothing, so a caller that counts up must read the old value
// first. The signal is shared by all versions and does not say which one changed.
void Settings::setOnboardingClosedEarly(int version, qint64 count)
{
    assign(Keys::onboardingClosedEarly(version), count, &Settings::onboardingClosedEarlyChanged);
}

QString Settings::feedbackEmail() const
{
    return Keys::feedbackEmail.read(m_defaults);
}

void Settings::setFeedbackEmail(const QString& address)
{
    assign(Keys::feedbackEmail, address, &Settings::feedbackEmailChanged);
}

bool Settings::reviewsDataNoticeSeen() const
{
    return Keys::reviewsDataNoticeSeen.read(m_defaults);
}

void Settings::setReviewsDataNoticeSeen(bool seen)
{
    // Passing false stores false instead of removing the key; both read the same, but the first
    // such assignment still emits.
    assign(Keys::reviewsDataNoticeSeen, seen, &Settings::reviewsDataNoticeSeenChanged);
}

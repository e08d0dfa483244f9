/*
 * Builds a column of switches and status rows and keeps them in line with the services behind
 * them. The switches write straight to the bridge, the settings or the login service; change
 * signals from those come back to refresh, which recomputes the details, enabled states and error
 * lines from the current values. The hooks switch is the exception, as its change may take a
 * while: a pending position overrides the bridge's state until the bridge stops updating its
 * settings files. The notification and window title rows are filled from the constructor's queries
 * and not touched by refresh.
 */
#include "onboarding/ConnectStep.h"

#include "agents/AgentBridge.h"
#include "onboarding/StepPieces.h"
#include "platform/Dispatch.h"
#include "settings/Settings.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

namespace {

const QString kNeedsClaude = QStringLiteral("Needs Claude Code.");

// Both widgets arrive without a parent, so the row adopts them and owns them from here on. The row
// takes the label's title as its object name, by which it can be found.
QWidget* statusRow(ToggleLabel* label, StatusLabel* status, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(label->title());
    auto* l = Stack::h(row, 12);
    label->setParent(row);
    l->addWidget(label, 1, Qt::AlignVCenter);
    status->setParent(row);
    l->addWidget(status, 0, Qt::AlignTop);
    return row;
}

} // namespace

bool ConnectStep::claudeInstalled(const DevEnvironment& environment)
{
    return environment.hasClaude();
}

bool ConnectStep::githubReady(const DevEnvironment& environment)
{
    // All three are needed: the tool was looked for, it has a path, and at least one account is
    // signed in. An installed gh with no logins still gives false.
    return environment.gh && environment.gh->path && !environment.ghLogins.isEmpty();
}

ConnectStep::ConnectStep(const DevEnvironment& environment, Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_environment(environment)
{
    const Services& s = m_services;
    // The assertion is compiled out of release builds. The code below calls these functions and
    // follows these pointers without testing them, so a caller has to fill in all eight.
    Q_ASSERT_X(s.bridge && s.settings && s.launchAtLogin && s.setLaunchAtLogin && s.launchAtLoginNotice
            && s.followLaunchAtLogin && s.notificationsAvailable && s.readsWindowTitles,
        "ConnectStep", "every service is required");

    auto* column = Stack::v(this, 16);
    column->addWidget(new StepHeader(QStringLiteral("Turn things on"),
        QStringLiteral("Change any of these later in the settings: right-click the open notch."), this));

    AgentBridge* bridge = s.bridge;
    auto* hooks = new QWidget(this);
    auto* hooksColumn = Stack::v(hooks, 4);
    // The getter prefers the pending position to the bridge's own. After switching off,
    // m_hooksPending holds false, so the switch reads off even while isInstalled() still says
    // true.
    m_hooks = new ToggleRow(
        QStringLiteral("Approve Claude prompts from the notch"),
        [this, bridge] { return m_hooksPending.value_or(bridge->isInstalled()); }, [this](bool on) { setHooks(on); },
        hooks);
    hooksColumn->addWidget(m_hooks);
    m_hooksError = makeFailureLine(QStringLiteral("hooks error"), hooks);
    hooksColumn->addWidget(m_hooksError);
    column->addWidget(hooks);

    Settings* settings = s.settings;
    m_briefs = new ToggleRow(
        QStringLiteral("AI session briefs"), [settings] { return settings->aiBriefs(); },
        [settings](bool on) { settings->setAiBriefs(on); }, this);
    column->addWidget(m_briefs);
    m_github = new ToggleRow(
        QStringLiteral("Watch your pull requests and CI"), [settings] { return settings->githubActions(); },
        [settings](bool on) { settings->setGithubActions(on); }, this);
    column->addWidget(m_github);

    m_notifications = new ToggleLabel(
        QStringLiteral("Notifications"), QStringLiteral("For finished agents, failing checks, reviews and merges."));
    m_notificationsStatus = new StatusLabel;
    m_notificationsStatus->set(QStringLiteral("circle.dashed"), QStringLiteral("Checking…"), SystemColor::secondary());
    column->addWidget(statusRow(m_notifications, m_notificationsStatus, this));

    m_titles = new ToggleLabel(QStringLiteral("Know which tab you're looking at (optional)"), QString());
    m_titlesStatus = new StatusLabel;
    column->addWidget(statusRow(m_titles, m_titlesStatus, this));

    column->addWidget(makeLogin());
    column->addStretch();

    connect(bridge, &AgentBridge::hookStateChanged, this, &ConnectStep::refresh);
    // The signal can arrive while the job still runs, so the pending position is dropped only once
    // the bridge reports it is finished. From then on the switch shows what was really installed,
    // which after a failure may differ from what was asked.
    connect(bridge, &AgentBridge::settingsUpdated, this, [this, bridge] {
        if (!bridge->isUpdatingSettings())
            m_hooksPending.reset();
        refresh();
    });
    connect(settings, &Settings::aiBriefsChanged, this, &ConnectStep::refresh);
    connect(settings, &Settings::githubActionsChanged, this, &ConnectStep::refresh);
    s.followLaunchAtLogin(this, [this] { refresh(); });

    // Whether the desktop runs a notification service; asked once per showing of the step.
    s.notificationsAvailable(Dispatch::handBack<bool>(this, [this](bool available) {
        // Until this answer comes, the row keeps the dashed circle and "Checking…" set above.
        if (available) {
            m_notificationsStatus->set(
                QStringLiteral("checkmark.circle.fill"), QStringLiteral("Allowed"), SystemColor::green());
        } else {
            m_notificationsStatus->set(
                QStringLiteral("xmark.circle.fill"), QStringLiteral("Unavailable"), SystemColor::secondary());
            m_notifications->setDetail(
                QStringLiteral("No notification service runs on this desktop, so Quorbel can't show any."));
        }
    }));
    // Asked once here, so this row keeps its text for the life of the step.
    if (s.readsWindowTitles()) {
        m_titles->setDetail(QStringLiteral("Switching to a finished session's terminal clears its \"Your turn\". "
                                           "Quorbel only reads the front window's title."));
        m_titlesStatus->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Allowed"), SystemColor::green());
    } else {
        m_titles->setDetail(QStringLiteral("Needs X11: under Wayland without XWayland Quorbel can't read the front "
                                           "window's title, so \"Your turn\" clears only from the notch."));
        m_titlesStatus->set(
            QStringLiteral("xmark.circle.fill"), QStringLiteral("Unavailable"), SystemColor::secondary());
    }
    // Has to come after every row is made, since refresh uses the switches and both failure lines
    // without null checks.
    refresh();
}

// The login switch, and under it why it stays as it is.
QWidget* ConnectStep::makeLogin()
{
    auto* login = new QWidget(this);
    auto* loginColumn = Stack::v(login, 4);
    m_login = new ToggleRow(
        QStringLiteral("Launch at login"), m_services.launchAtLogin, m_services.setLaunchAtLogin, login);
    m_login->label()->setDetail(QStringLiteral("So the notch is always there."));
    loginColumn->addWidget(m_login);
    m_loginNotice = makeFailureLine(QStringLiteral("login notice"), login);
    loginColumn->addWidget(m_loginNotice);
    return login;
}

void ConnectStep::update(const DevEnvironment& environment)
{
    // An equal environment changes nothing on show, so the switches are left alone.
    if (environment == m_environment)
        return;
    m_environment = environment;
    refresh();
}

void ConnectStep::accept()
{
    // Only a switch the user could use counts as seen.
    if (claudeInstalled(m_environment))
        m_services.settings->setAiBriefsChosen(true);
}

void ConnectStep::setHooks(bool on)
{
    AgentBridge* bridge = m_services.bridge;
    // Set before the bridge is called, so that a signal it emits during the call already finds the
    // asked position and refresh doesn't flip the switch back.
    m_hooksPending = on;
    if (on)
        bridge->connect();
    else
        bridge->disconnect();
    // No settings job (no hook socket to name): the answer is already in.
    if (!bridge->isUpdatingSettings())
        m_hooksPending.reset();
    refresh();
}

// Safe to repeat at any time: it changes no setting and only copies the present state into the
// widgets. Each switch gets its detail and enabled state first and then rereads its position.
void ConnectStep::refresh()
{
    const bool claude = claudeInstalled(m_environment);
    const bool github = githubReady(m_environment);
    AgentBridge* bridge = m_services.bridge;

    m_hooks->label()->setDetail(claude
            ? QStringLiteral("Adds small hooks to each Claude profile's settings.json (backed up first). Nothing "
                             "changes when Quorbel is closed.")
            : kNeedsClaude);
    // Turning the hooks off stays possible without Claude Code: its files may still hold them.
    m_hooks->setSwitchEnabled(!m_hooksPending && (claude || bridge->isInstalled()));
    m_hooks->refresh();
    const std::optional<QString>& error = bridge->error();
    m_hooksError->setText(error.value_or(QString()));
    // An error from an earlier attempt stays hidden while a new one runs. The text is set
    // regardless, which is why hooksError() looks at the hidden flag and not at the text alone.
    m_hooksError->setVisible(error.has_value() && !m_hooksPending);

    m_briefs->label()->setDetail(claude
            ? QStringLiteral("A line per session on what the agent is working on: its own recap or progress update "
                             "when there is one, else a line from Claude Haiku on your own account (a few short "
                             "calls an hour per busy session).")
            : kNeedsClaude);
    m_briefs->setSwitchEnabled(claude);
    m_briefs->refresh();

    m_github->label()->setDetail(github
            ? QStringLiteral("Uses your GitHub CLI login; nothing leaves your computer except GitHub API calls.")
            : QStringLiteral("Needs the GitHub CLI, signed in (previous step)."));
    m_github->setSwitchEnabled(github);
    m_github->refresh();

    m_login->refresh();
    const QString notice = m_services.launchAtLoginNotice();
    m_loginNotice->setText(notice);
    m_loginNotice->setVisible(!notice.isEmpty());
}

ToggleRow* ConnectStep::row(const QString& title) const
{
    // Only the four real switches are searched; the titles of the notification and window title
    // rows give null.
    for (ToggleRow* r : {m_hooks, m_briefs, m_github, m_login}) {
        if (r->label()->title() == title)
            return r;
    }
    return nullptr;
}

QString ConnectStep::hooksError() const
{
    // isHidden() reports the line's own flag, unlike isVisible(), which is also false while the
    // window around it isn't shown. The answer therefore holds before the step appears on screen.
    return m_hooksError->isHidden() ? QString() : m_hooksError->text();
}

QString ConnectStep::loginNotice() const
{
    return m_loginNotice->isHidden() ? QString() : m_loginNotice->text();
}

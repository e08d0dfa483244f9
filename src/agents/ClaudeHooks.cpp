/*
 * Writes, removes and checks the application's hook entries in the settings of Claude Code
 * profiles. Ownership is read from the address inside an entry, not from a separate record, so
 * install can drop earlier groups and append fresh ones without piling up duplicates. Edits go
 * through rewrite, which hands ClaudeSettingsFile::update a function that changes the settings
 * object. hasOutdatedHooks compares the entries found with what command would write for the given
 * endpoint, and repairIfOutdated calls install when they differ.
 */
#include "agents/ClaudeHooks.h"

#include "agents/ClaudeSettingsFile.h"
#include "agents/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace ClaudeHooks {

namespace {

// How our entries are recognised: the address the commands call now, and the
// loopback TCP address of the older forms (still ours, to be replaced).
const QString kMarker = QStringLiteral("http://quorbel/claude/");
const QString kTcpMarker = QStringLiteral("http://127.0.0.1:47823/claude/");
// Shorter than kTcpMarker: an "http" entry to any path on this port counts as an older form, while
// entryIsOurs also wants "/claude/".
const QString kOlderURLPrefix = QStringLiteral("http://127.0.0.1:47823");
const QString kHooks = QStringLiteral("hooks");

// Within single quotes the shell takes everything literally except the quote itself, which is
// therefore closed, escaped and reopened: it's becomes 'it'\''s'.
QString shellQuoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Both builds the command and serves as the search text in entryIsCurrent, so a change to the
// spacing or quoting here makes entries already installed count as outdated. The same holds for
// tokenOption.
QString socketOption(const Endpoint& endpoint)
{
    return QStringLiteral(" --unix-socket ") + shellQuoted(endpoint.socketPath) + QLatin1Char(' ');
}

// With "@", curl reads header lines from the named file, so the file must hold a complete header
// and not just the token. The shell joins "@" and the quoted path into one argument.
QString tokenOption(const Endpoint& endpoint)
{
    return QStringLiteral(" -H @") + shellQuoted(endpoint.tokenFile) + QLatin1Char(' ');
}

// An empty array passes, since all_of is true over nothing; uninstall relies on this to remove
// events that have no groups.
bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

bool entryIsOurs(const QJsonObject& entry)
{
    const QJsonValue url = entry.value(QStringLiteral("url"));
    // A url must start with the address, but a command only has to contain it, because there it
    // stands in the middle of a curl line.
    if (url.isString() && (url.toString().startsWith(kMarker) || url.toString().startsWith(kTcpMarker)))
        return true;
    const QJsonValue command = entry.value(QStringLiteral("command"));
    return command.isString() && (command.toString().contains(kMarker) || command.toString().contains(kTcpMarker));
}

// One of ours that reaches this run's socket with this run's token file, and
// carries no token of its own.
bool entryIsCurrent(const QJsonObject& entry, const Endpoint& endpoint)
{
    const QJsonValue command = entry.value(QStringLiteral("command"));
    if (entry.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("command")) || !command.isString())
        return false;
    const QString text = command.toString();
    // Header names ignore case, so the search for a token header written into the command does
    // too.
    return text.contains(kMarker) && !text.contains(kTcpMarker) && text.contains(socketOption(endpoint))
        && text.contains(tokenOption(endpoint))
        && !text.contains(QLatin1String("X-Sarnwick-Token"), Qt::CaseInsensitive);
}

bool entryIsOlderForm(const QJsonObject& entry)
{
    const QJsonValue url = entry.value(QStringLiteral("url"));
    return entry.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("http")) && url.isString()
        && url.toString().startsWith(kOlderURLPrefix);
}

// A list holding anything but objects reads as empty, so its group never counts as ours and
// withoutOurGroups keeps it.
QJsonArray entriesOf(const QJsonObject& group)
{
    const QJsonValue entries = group.value(kHooks);
    return isArrayOfObjects(entries) ? entries.toArray() : QJsonArray {};
}

// A group is judged as a whole: one entry of ours is enough for withoutOurGroups to leave the
// group out.
bool groupIsOurs(const QJsonObject& group)
{
    const QJsonArray entries = entriesOf(group);
    return std::any_of(entries.begin(), entries.end(), [](const QJsonValue& e) { return entryIsOurs(e.toObject()); });
}

QJsonArray withoutOurGroups(const QJsonArray& groups)
{
    QJsonArray kept;
    for (const QJsonValue& g : groups)
        if (!groupIsOurs(g.toObject()))
            kept.append(g);
    return kept;
}

QJsonObject ourGroup(const Event& event, const Endpoint& endpoint)
{
    // The same number of seconds goes to curl's -m option and to the entry's own timeout. The
    // matcher belongs to the group, not to the entry.
    QJsonObject group {{kHooks,
        QJsonArray {QJsonObject {
            {QStringLiteral("command"), command(event.path, event.timeout, endpoint)},
            {QStringLiteral("timeout"), event.timeout},
            {QStringLiteral("type"), QStringLiteral("command")},
        }}}};
    if (event.matcher)
        group.insert(QStringLiteral("matcher"), *event.matcher);
    return group;
}

QString profileName(const QString& profile)
{
    return QFileInfo(profile).fileName();
}

// The "hooks" object of a readable settings file, if it has one.
std::optional<QJsonObject> hooksOf(const QString& profile)
{
    const auto contents = ClaudeSettingsFile::read(ClaudeSettingsFile::location(profile));
    // An unreadable file, a missing "hooks" and one that is not an object look alike to callers:
    // no entries of ours here.
    if (contents.status != ClaudeSettingsFile::Contents::Status::ok)
        return std::nullopt;
    const QJsonValue hooks = contents.object.value(kHooks);
    if (!hooks.isObject())
        return std::nullopt;
    return hooks.toObject();
}

// Looks under every event name, not just those in events(), so an entry under another name is
// still found for uninstall and the outdated check.
bool hasOurEntry(const QJsonObject& hooks)
{
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (!isArrayOfObjects(it.value()))
            continue;
        const QJsonArray groups = it.value().toArray();
        if (std::any_of(groups.begin(), groups.end(), [](const QJsonValue& g) { return groupIsOurs(g.toObject()); }))
            return true;
    }
    return false;
}

using Update = ClaudeSettingsFile::Update;

Update rewrite(const QString& profile, bool createMissing, const std::function<bool(QJsonObject&)>& change,
    const ClaudeSettingsFile::BeforeReplace& beforeReplace = {})
{
    return ClaudeSettingsFile::update(ClaudeSettingsFile::location(profile), createMissing, change, beforeReplace);
}

} // namespace

const QList<Event>& events()
{
    // Adding a row makes existing installs outdated, since hasOutdatedHooks wants a group for each
    // name. Removing one leaves its entries in place on install, which touches only these names;
    // uninstall walks all names.
    static const QList<Event> table = {
        {QStringLiteral("PermissionRequest"), QStringLiteral("/claude/permission"), 300, std::nullopt},
        {QStringLiteral("PreToolUse"), QStringLiteral("/claude/question"), 300, QStringLiteral("AskUserQuestion")},
        {QStringLiteral("Notification"), QStringLiteral("/claude/notification"), 5, std::nullopt},
        {QStringLiteral("Stop"), QStringLiteral("/claude/stop"), 5, std::nullopt},
    };
    return table;
}

QString command(const QString& path, int timeout, const Endpoint& endpoint)
{
    // curl connects to the Unix socket, so the host in the URL is not looked up. The URL still has
    // to begin with kMarker for entryIsOurs to know the entry, hence each path must start with
    // "/claude/".
    return QStringLiteral("curl -s -m ") + QString::number(timeout)
        + QStringLiteral(" -X POST -H 'Content-Type: application/json'") + tokenOption(endpoint)
        + QStringLiteral("--data-binary @-") + socketOption(endpoint) + QStringLiteral("http://quorbel") + path
        + QStringLiteral(" 2>/dev/null || true");
}

QString HookError::description() const
{
    if (kind == Kind::fileSystem)
        return message;
    // Both lists can be filled by one install, which gives two sentences.
    QStringList parts;
    if (!profiles.isEmpty())
        parts.append(QStringLiteral("Skipped ") + profiles.join(QStringLiteral(", "))
            + QStringLiteral(": settings.json isn't valid JSON."));
    if (!readOnlyProfiles.isEmpty())
        parts.append(QStringLiteral("Skipped ") + readOnlyProfiles.join(QStringLiteral(", "))
            + QStringLiteral(": settings.json is read-only."));
    return parts.join(QLatin1Char(' '));
}

QList<QString> profilesToConnect(const QString& home)
{
    QList<QString> profiles = configDirs(home);
    const QString fallback = home + QStringLiteral("/.claude");
    // The test for an empty home keeps the fallback from becoming "/.claude" at the file system
    // root.
    if (profiles.isEmpty() && !home.isEmpty() && QFileInfo(fallback).isDir())
        profiles.append(fallback);
    return profiles;
}

std::optional<HookError> install(
    const QString& home, const Endpoint& endpoint, const ClaudeSettingsFile::BeforeReplace& beforeReplace)
{
    HookError skipped {HookError::Kind::skipped, {}, {}, {}};
    for (const QString& profile : profilesToConnect(home)) {
        const Update result = rewrite(
            profile, true,
            [&](QJsonObject& settings) {
                const QJsonValue current = settings.value(kHooks);
                QJsonObject hooks = current.isObject() ? current.toObject() : QJsonObject {};
                for (const Event& event : events()) {
                    const QJsonValue groups = hooks.value(event.name);
                    // Removing before appending leaves one group of ours per event however often
                    // install runs, placed after the kept groups, whose order does not change. A
                    // value that is not an array of objects is replaced by our group alone.
                    QJsonArray kept = withoutOurGroups(isArrayOfObjects(groups) ? groups.toArray() : QJsonArray {});
                    kept.append(ourGroup(event, endpoint));
                    hooks.insert(event.name, kept);
                }
                settings.insert(kHooks, hooks);
                return true;
            },
            beforeReplace);
        switch (result.status) {
        case Update::Status::unreadable:
            skipped.profiles.append(profileName(profile));
            break;
        case Update::Status::readOnly:
            skipped.readOnlyProfiles.append(profileName(profile));
            break;
        case Update::Status::failed:
            // Profiles handled earlier in the loop stay written, and the skips collected so far
            // are not reported with this error.
            return HookError {HookError::Kind::fileSystem, {}, {}, result.message};
        case Update::Status::written:
        case Update::Status::skipped:
            break;
        }
    }
    if (!skipped.profiles.isEmpty() || !skipped.readOnlyProfiles.isEmpty())
        return skipped;
    return std::nullopt;
}

std::optional<HookError> uninstall(const QString& home)
{
    HookError skipped {HookError::Kind::skipped, {}, {}, {}};
    for (const QString& profile : installedProfiles(home)) {
        const Update result = rewrite(profile, false, [](QJsonObject& settings) {
            const QJsonValue current = settings.value(kHooks);
            if (!current.isObject())
                return false;
            QJsonObject hooks = current.toObject();
            // The names are copied first because the loop removes and inserts keys in the same
            // object.
            const QStringList names = hooks.keys();
            for (const QString& name : names) {
                const QJsonValue groups = hooks.value(name);
                if (!isArrayOfObjects(groups))
                    continue;
                const QJsonArray kept = withoutOurGroups(groups.toArray());
                // An event left with no groups loses its key, and "hooks" itself goes once no
                // event remains, so no empty shells stay in the settings.
                if (kept.isEmpty())
                    hooks.remove(name);
                else
                    hooks.insert(name, kept);
            }
            if (hooks.isEmpty())
                settings.remove(kHooks);
            else
                settings.insert(kHooks, hooks);
            return true;
        });
        if (result.status == Update::Status::failed)
            return HookError {HookError::Kind::fileSystem, {}, {}, result.message};
        if (result.status == Update::Status::readOnly)
            skipped.readOnlyProfiles.append(profileName(profile));
    }
    if (!skipped.readOnlyProfiles.isEmpty())
        return skipped;
    return std::nullopt;
}

QList<QString> installedProfiles(const QString& home)
{
    QList<QString> out;
    for (const QString& profile : configDirs(home)) {
        const auto hooks = hooksOf(profile);
        if (hooks && hasOurEntry(*hooks))
            out.append(profile);
    }
    return out;
}

bool hasOutdatedHooks(const QString& home, const Endpoint& endpoint)
{
    // Profiles without any entry of ours are passed over, so a newly made profile does not make
    // the hooks outdated.
    for (const QString& profile : installedProfiles(home)) {
        const auto found = hooksOf(profile);
        if (!found)
            continue;
        const QJsonObject& hooks = *found;
        bool older = false;
        for (auto it = hooks.begin(); it != hooks.end(); ++it) {
            if (!isArrayOfObjects(it.value()))
                continue;
            for (const QJsonValue& group : it.value().toArray()) {
                for (const QJsonValue& value : entriesOf(group.toObject())) {
                    const QJsonObject entry = value.toObject();
                    // The older form is tested on its own because it accepts paths on the old port
                    // that entryIsOurs does not.
                    older
                        = older || entryIsOlderForm(entry) || (entryIsOurs(entry) && !entryIsCurrent(entry, endpoint));
                }
            }
        }
        // Current entries are not enough: a profile with only "Stop" is outdated, as
        // "PermissionRequest" is missing. Timeouts and matchers are not compared, so changing only
        // those in events() triggers no repair unless it is forced.
        for (const Event& event : events()) {
            const QJsonValue groups = hooks.value(event.name);
            if (!isArrayOfObjects(groups))
                return true;
            const QJsonArray array = groups.toArray();
            if (!std::any_of(array.begin(), array.end(), [](const QJsonValue& g) { return groupIsOurs(g.toObject()); }))
                return true;
        }
        if (older)
            return true;
    }
    return false;
}

bool repairIfOutdated(const QString& home, const Endpoint& endpoint, bool force)
{
    // force skips the outdated check but still needs an installed profile, so a repair never makes
    // the first connection. Once it runs, install writes into every profile to connect, not only
    // the outdated ones.
    if (!(force && !installedProfiles(home).isEmpty()) && !hasOutdatedHooks(home, endpoint))
        return false;
    if (const auto error = install(home, endpoint))
        qCWarning(lcHooks) << "repairing the hook entries:" << error->description();
    // Also reached when install reported an error, which is only logged.
    return true;
}

} // namespace ClaudeHooks

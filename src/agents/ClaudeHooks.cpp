#include "agents/ClaudeHooks.h"

#include "agents/ClaudeSettingsFile.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace ClaudeHooks {

namespace {

const QString kMarker = QStringLiteral("http://127.0.0.1:47823/claude/");
const QString kOlderURLPrefix = QStringLiteral("http://127.0.0.1:47823");
const QString kHooks = QStringLiteral("hooks");

// A concurrent writer is rare; a file that keeps changing is reported, not fought over.
constexpr int kMaxAttempts = 5;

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
    if (url.isString() && url.toString().startsWith(kMarker))
        return true;
    const QJsonValue command = entry.value(QStringLiteral("command"));
    return command.isString() && command.toString().contains(kMarker);
}

bool entryIsOlderForm(const QJsonObject& entry)
{
    const QJsonValue url = entry.value(QStringLiteral("url"));
    return entry.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("http")) && url.isString()
        && url.toString().startsWith(kOlderURLPrefix);
}

QJsonArray entriesOf(const QJsonObject& group)
{
    const QJsonValue entries = group.value(kHooks);
    return isArrayOfObjects(entries) ? entries.toArray() : QJsonArray {};
}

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

QJsonObject ourGroup(const Event& event, const QString& token)
{
    QJsonObject group {{kHooks,
        QJsonArray {QJsonObject {
            {QStringLiteral("command"), command(event.path, event.timeout, token)},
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
    if (contents.status != ClaudeSettingsFile::Contents::Status::ok)
        return std::nullopt;
    const QJsonValue hooks = contents.object.value(kHooks);
    if (!hooks.isObject())
        return std::nullopt;
    return hooks.toObject();
}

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

enum class Step { done, skipped, unreadable, failed };

// Reads, changes and writes one profile's settings, starting over when another
// program wrote the file while we were at it. `change` returns false to leave
// the file alone.
Step rewrite(
    const QString& profile, bool missingIsEmpty, const std::function<bool(QJsonObject&)>& change, QString* error)
{
    const QString location = ClaudeSettingsFile::location(profile);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const auto contents = ClaudeSettingsFile::read(location);
        using Status = ClaudeSettingsFile::Contents::Status;
        if (contents.status == Status::unreadable)
            return Step::unreadable;
        if (contents.status == Status::missing && !missingIsEmpty)
            return Step::skipped;
        QJsonObject settings = contents.object;
        if (!change(settings))
            return Step::skipped;
        const auto before = contents.status == Status::ok ? std::optional<QByteArray>(contents.bytes) : std::nullopt;
        const auto result = ClaudeSettingsFile::write(location, settings, before);
        switch (result.status) {
        case ClaudeSettingsFile::WriteResult::Status::written:
            return Step::done;
        case ClaudeSettingsFile::WriteResult::Status::failed:
            *error = result.message;
            return Step::failed;
        case ClaudeSettingsFile::WriteResult::Status::changedMeanwhile:
            qCInfo(lcHooks) << "settings changed while being updated; reading again" << location;
            continue;
        }
    }
    *error = QStringLiteral("Couldn't update %1: it kept changing while it was written").arg(location);
    return Step::failed;
}

} // namespace

const QList<Event>& events()
{
    static const QList<Event> table = {
        {QStringLiteral("PermissionRequest"), QStringLiteral("/claude/permission"), 300, std::nullopt},
        {QStringLiteral("PreToolUse"), QStringLiteral("/claude/question"), 300, QStringLiteral("AskUserQuestion")},
        {QStringLiteral("Notification"), QStringLiteral("/claude/notification"), 5, std::nullopt},
        {QStringLiteral("Stop"), QStringLiteral("/claude/stop"), 5, std::nullopt},
    };
    return table;
}

QString command(const QString& path, int timeout, const QString& token, quint16 port)
{
    return QStringLiteral("curl -s -m ") + QString::number(timeout)
        + QStringLiteral(" -X POST -H 'Content-Type: application/json' -H 'X-Sarnwick-Token: ") + token
        + QStringLiteral("' ") + QStringLiteral("--data-binary @- ") + QStringLiteral("http://127.0.0.1:")
        + QString::number(port) + path + QStringLiteral(" 2>/dev/null || true");
}

QString HookError::description() const
{
    if (kind == Kind::unreadable)
        return QStringLiteral("Skipped ") + profiles.join(QStringLiteral(", "))
            + QStringLiteral(": settings.json isn't valid JSON.");
    return message;
}

std::optional<HookError> install(const QString& token)
{
    QStringList skipped;
    for (const QString& profile : configDirs()) {
        QString error;
        const Step step = rewrite(
            profile, true,
            [&](QJsonObject& settings) {
                const QJsonValue current = settings.value(kHooks);
                QJsonObject hooks = current.isObject() ? current.toObject() : QJsonObject {};
                for (const Event& event : events()) {
                    const QJsonValue groups = hooks.value(event.name);
                    QJsonArray kept = withoutOurGroups(isArrayOfObjects(groups) ? groups.toArray() : QJsonArray {});
                    kept.append(ourGroup(event, token));
                    hooks.insert(event.name, kept);
                }
                settings.insert(kHooks, hooks);
                return true;
            },
            &error);
        if (step == Step::unreadable)
            skipped.append(profileName(profile));
        if (step == Step::failed)
            return HookError {HookError::Kind::fileSystem, {}, error};
    }
    if (!skipped.isEmpty())
        return HookError {HookError::Kind::unreadable, skipped, {}};
    return std::nullopt;
}

std::optional<HookError> uninstall()
{
    for (const QString& profile : installedProfiles()) {
        QString error;
        const Step step = rewrite(
            profile, false,
            [](QJsonObject& settings) {
                const QJsonValue current = settings.value(kHooks);
                if (!current.isObject())
                    return false;
                QJsonObject hooks = current.toObject();
                const QStringList names = hooks.keys();
                for (const QString& name : names) {
                    const QJsonValue groups = hooks.value(name);
                    if (!isArrayOfObjects(groups))
                        continue;
                    const QJsonArray kept = withoutOurGroups(groups.toArray());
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
            },
            &error);
        if (step == Step::failed)
            return HookError {HookError::Kind::fileSystem, {}, error};
    }
    return std::nullopt;
}

QList<QString> installedProfiles()
{
    QList<QString> out;
    for (const QString& profile : configDirs()) {
        const auto hooks = hooksOf(profile);
        if (hooks && hasOurEntry(*hooks))
            out.append(profile);
    }
    return out;
}

bool hasOutdatedHooks()
{
    for (const QString& profile : installedProfiles()) {
        const auto found = hooksOf(profile);
        if (!found)
            continue;
        const QJsonObject& hooks = *found;
        bool olderForm = false;
        for (auto it = hooks.begin(); it != hooks.end(); ++it) {
            if (!isArrayOfObjects(it.value()))
                continue;
            for (const QJsonValue& group : it.value().toArray())
                for (const QJsonValue& entry : entriesOf(group.toObject()))
                    olderForm = olderForm || entryIsOlderForm(entry.toObject());
        }
        for (const Event& event : events()) {
            const QJsonValue groups = hooks.value(event.name);
            if (!isArrayOfObjects(groups))
                return true;
            const QJsonArray array = groups.toArray();
            if (!std::any_of(array.begin(), array.end(), [](const QJsonValue& g) { return groupIsOurs(g.toObject()); }))
                return true;
        }
        if (olderForm)
            return true;
    }
    return false;
}

bool repairIfOutdated(const QString& token)
{
    if (!hasOutdatedHooks())
        return false;
    if (const auto error = install(token))
        qCWarning(lcHooks) << "repairing the hook entries:" << error->description();
    return true;
}

} // namespace ClaudeHooks

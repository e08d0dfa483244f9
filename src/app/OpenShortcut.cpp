#include "app/OpenShortcut.h"

#include "platform/GlobalHotKey.h"
#include "platform/Log.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QStringList>

#include <limits>

OpenShortcut::OpenShortcut(Settings& settings, GlobalHotKey& hotKeys, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hotKeys(hotKeys)
{
    // Nothing stored is the default; a stored null (turned off) or unreadable data is off.
    if (!m_settings.hasOpenShortcut())
        m_keys = defaultKeys();
    else
        m_keys = decode(m_settings.openShortcut());
}

OpenShortcut::~OpenShortcut()
{
    if (m_hotKey)
        m_hotKeys.unregisterHotKey(m_hotKey);
    if (m_handlerInstalled)
        m_hotKeys.installHandler({});
}

OpenShortcut::Keys OpenShortcut::defaultKeys()
{
    return {45, GlobalHotKey::kControl | GlobalHotKey::kOption, QStringLiteral("N")};
}

QString OpenShortcut::Keys::title() const
{
    QString out;
    const std::pair<quint32, const char*> names[] = {{GlobalHotKey::kCommand, "Ctrl+"}, {GlobalHotKey::kOption, "Alt+"},
        {GlobalHotKey::kShift, "Shift+"}, {GlobalHotKey::kControl, "Super+"}};
    for (const auto& [bit, name] : names)
        if (modifiers & bit)
            out += QLatin1String(name);
    return out + key;
}

void OpenShortcut::registerShortcut()
{
    if (m_hotKey) {
        m_hotKeys.unregisterHotKey(m_hotKey);
        m_hotKey = 0;
    }
    if (!m_keys)
        return;
    if (!m_handlerInstalled) {
        m_hotKeys.installHandler([self = QPointer<OpenShortcut>(this)] {
            if (self)
                self->action();
        });
        m_handlerInstalled = true;
    }
    const GlobalHotKey::Registration r = m_hotKeys.registerHotKey(m_keys->keyCode, m_keys->modifiers);
    if (r.status != 0 || r.id == 0) {
        // Another program may hold the combination: the settings still show it, it just does not fire.
        Log::system(QStringLiteral("Quorbel: couldn't register the shortcut %1: %2")
                        .arg(m_keys->title(), GlobalHotKey::failure(r.status)));
        return;
    }
    m_hotKey = r.id;
}

void OpenShortcut::set(const std::optional<Keys>& keys)
{
    m_keys = keys;
    Q_EMIT changed();
    m_settings.setOpenShortcut(encode(keys));
    registerShortcut();
}

std::optional<OpenShortcut::Keys> OpenShortcut::keys(
    quint32 keyCode, Qt::KeyboardModifiers flags, const std::optional<QString>& characters)
{
    quint32 mask = 0;
    if (flags & Qt::MetaModifier)
        mask |= GlobalHotKey::kControl;
    if (flags & Qt::AltModifier)
        mask |= GlobalHotKey::kOption;
    if (flags & Qt::ShiftModifier)
        mask |= GlobalHotKey::kShift;
    if (flags & Qt::ControlModifier)
        mask |= GlobalHotKey::kCommand;
    if (!(mask & (GlobalHotKey::kControl | GlobalHotKey::kOption | GlobalHotKey::kCommand)))
        return std::nullopt;
    QString label;
    switch (keyCode) {
    case GlobalHotKey::kSpace:
        label = QStringLiteral("Space");
        break;
    case GlobalHotKey::kReturn:
        label = QStringLiteral("↩");
        break;
    case GlobalHotKey::kTab:
        label = QStringLiteral("⇥");
        break;
    default:
        label = characters.value_or(QString()).toUpper();
    }
    if (label.isEmpty())
        return std::nullopt;
    return Keys {keyCode, mask, label};
}

QByteArray OpenShortcut::encode(const std::optional<Keys>& keys)
{
    if (!keys)
        return QByteArrayLiteral("null");
    const QJsonObject o {{QStringLiteral("keyCode"), qint64(keys->keyCode)},
        {QStringLiteral("modifiers"), qint64(keys->modifiers)}, {QStringLiteral("key"), keys->key}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

std::optional<quint32> readUInt32(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || d > std::numeric_limits<quint32>::max() || d != double(qint64(d)))
        return std::nullopt;
    return quint32(qint64(d));
}

} // namespace

std::optional<OpenShortcut::Keys> OpenShortcut::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt; // also the JSON null of a shortcut turned off
    const QJsonObject o = doc.object();
    const auto keyCode = readUInt32(o.value(QStringLiteral("keyCode")));
    const auto modifiers = readUInt32(o.value(QStringLiteral("modifiers")));
    const QJsonValue key = o.value(QStringLiteral("key"));
    if (!keyCode || !modifiers || !key.isString())
        return std::nullopt;
    return Keys {*keyCode, *modifiers, key.toString()};
}

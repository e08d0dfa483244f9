#include "app/OpenShortcut.h"

#include "platform/GlobalHotKey.h"
#include "platform/Log.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeySequence>
#include <QStringList>

#include <cstring>
#include <limits>

namespace {

constexpr Qt::KeyboardModifiers kHeld = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

// The key a shifted symbol is typed with on the keys' printed layout.
Qt::Key unshifted(Qt::Key key)
{
    static const char shifted[] = "!@#$%^&*()_+{}|:\"<>?~";
    static const char plain[] = "1234567890-=[]\\;',./`";
    const int k = int(key);
    if (k > 0x20 && k < 0x7f)
        if (const char* at = std::strchr(shifted, k))
            return Qt::Key(plain[at - shifted]);
    return key;
}

// Keys a combination can be made of: the printable ones, Return, Tab, the
// function keys and the moving keys. Backspace, Delete and Esc drive the recorder.
bool usable(Qt::Key key)
{
    const int k = int(key);
    if ((k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde) || (k >= Qt::Key_F1 && k <= Qt::Key_F35))
        return true;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Tab:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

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

OpenShortcut::OpenShortcut(Settings& settings, GlobalHotKey& hotKeys, std::function<void()> action, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hotKeys(hotKeys)
    , m_action(std::move(action))
{
    Q_ASSERT_X(m_action, "OpenShortcut", "a press does something");
    // Nothing stored is the default; stored text that does not decode is off.
    // The older form is read once and stored anew.
    if (!m_settings.hasOpenShortcut()) {
        m_keys = defaultKeys();
    } else if (const auto old = m_settings.openShortcutOldForm()) {
        m_keys = decodeOldForm(*old);
        m_settings.setOpenShortcut(encode(m_keys));
    } else {
        m_keys = decode(m_settings.openShortcut());
    }
}

OpenShortcut::~OpenShortcut()
{
    if (m_hotKey)
        m_hotKeys.unregisterHotKey(m_hotKey);
    if (m_handlerInstalled)
        m_hotKeys.installHandler({});
}

QKeyCombination OpenShortcut::defaultKeys()
{
    return Qt::MetaModifier | Qt::AltModifier | Qt::Key_N;
}

QString OpenShortcut::title(QKeyCombination keys)
{
    QString out;
    const std::pair<Qt::KeyboardModifier, const char*> names[] = {{Qt::ControlModifier, "Ctrl+"},
        {Qt::AltModifier, "Alt+"}, {Qt::ShiftModifier, "Shift+"}, {Qt::MetaModifier, "Super+"}};
    for (const auto& [bit, name] : names)
        if (keys.keyboardModifiers() & bit)
            out += QLatin1String(name);
    const int k = int(keys.key());
    switch (keys.key()) {
    case Qt::Key_Space:
        return out + QStringLiteral("Space");
    case Qt::Key_Return:
        return out + QStringLiteral("↩");
    case Qt::Key_Tab:
        return out + QStringLiteral("⇥");
    default:
        break;
    }
    if (k > 0x20 && k < 0x7f)
        return out + QChar(char16_t(k));
    return out + QKeySequence(keys.key()).toString(QKeySequence::PortableText).toUpper();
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
        // Taken away again on destruction: no press reaches a shortcut that is gone.
        m_hotKeys.installHandler([this] { action(); });
        m_handlerInstalled = true;
    }
    const GlobalHotKey::Registration r = m_hotKeys.registerHotKey(*m_keys);
    if (r.status != 0 || r.id == 0) {
        // Another program may hold the combination: the settings still show it, it just does not fire.
        Log::system(QStringLiteral("Quorbel: couldn't register the shortcut %1: %2")
                        .arg(title(*m_keys), GlobalHotKey::failure(r.status)));
        return;
    }
    m_hotKey = r.id;
}

void OpenShortcut::set(const std::optional<QKeyCombination>& keys)
{
    m_keys = keys;
    Q_EMIT keysChanged();
    m_settings.setOpenShortcut(encode(keys));
    registerShortcut();
}

std::optional<QKeyCombination> OpenShortcut::keys(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    key = unshifted(key);
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    else if (key == Qt::Key_Backtab)
        key = Qt::Key_Tab;
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) || !usable(key))
        return std::nullopt;
    return QKeyCombination(modifiers & kHeld, key);
}

QString OpenShortcut::encode(const std::optional<QKeyCombination>& keys)
{
    return keys ? QKeySequence(*keys).toString(QKeySequence::PortableText) : QString();
}

std::optional<QKeyCombination> OpenShortcut::decode(const QString& text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (sequence.count() != 1)
        return std::nullopt; // also the empty text of a shortcut turned off
    // Only what the recorder could have made: never a bare key grabbed from every program.
    const QKeyCombination stored = sequence[0];
    const auto keys = OpenShortcut::keys(stored.key(), stored.keyboardModifiers());
    if (!keys || *keys != stored)
        return std::nullopt;
    return keys;
}

std::optional<QKeyCombination> OpenShortcut::decodeOldForm(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt; // also the JSON null of a shortcut turned off
    const QJsonObject o = doc.object();
    const auto keyCode = readUInt32(o.value(QStringLiteral("keyCode")));
    const auto mask = readUInt32(o.value(QStringLiteral("modifiers")));
    const QJsonValue label = o.value(QStringLiteral("key"));
    if (!keyCode || !mask || !label.isString())
        return std::nullopt;
    // The mask's bits: 0x100 Ctrl, 0x200 Shift, 0x800 Alt, 0x1000 Super. The
    // label names the key, so the key code is not needed.
    Qt::KeyboardModifiers modifiers;
    const std::pair<quint32, Qt::KeyboardModifier> bits[] = {
        {0x100, Qt::ControlModifier}, {0x200, Qt::ShiftModifier}, {0x800, Qt::AltModifier}, {0x1000, Qt::MetaModifier}};
    for (const auto& [bit, modifier] : bits)
        if (*mask & bit)
            modifiers |= modifier;
    const QString text = label.toString();
    Qt::Key key = Qt::Key_unknown;
    if (text == QLatin1String("Space"))
        key = Qt::Key_Space;
    else if (text == QStringLiteral("↩"))
        key = Qt::Key_Return;
    else if (text == QStringLiteral("⇥"))
        key = Qt::Key_Tab;
    else if (text.size() == 1 && text[0].unicode() > 0x20 && text[0].unicode() < 0x7f)
        key = Qt::Key(text[0].toUpper().unicode());
    else if (const QKeySequence named = QKeySequence::fromString(text, QKeySequence::PortableText); named.count() == 1)
        key = named[0].key();
    return keys(key, modifiers);
}

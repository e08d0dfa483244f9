/*
 * Keeps typed settings in memory and mirrors the stored ones to a JSON file. The constructor loads
 * the file through decode(); set() and remove() change m_stored under the write lock and rewrite
 * the whole file through encode(). The typed getters go through object(), which looks in m_stored
 * before m_registered under the read lock, and convert the copy they got after that lock is
 * released. Helpers ending in Locked expect the caller to hold m_lock for writing; the lock is not
 * recursive, so they must not call a method that takes it.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/StoredFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

// JSON loses the difference between data and text, between integers and
// doubles and between dates and text, so those travel wrapped: {"$data": base64},
// {"$int": "123"}, {"$date": "2026-12-16T12:00:00.000Z"}.
QJsonValue encode(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        // Written as text because decode() reads a bare JSON number as a double, exact only up to
        // 2^53: 9007199254740993 would come back as 9007199254740992.
        return QJsonObject {{QStringLiteral("$int"), QString::number(v.toLongLong())}};
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QByteArray:
        return QJsonObject {{QStringLiteral("$data"), QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        // The moment is kept, the zone is not: 13:00 at +01:00 is written as 12:00:00.000Z and
        // loads as a UTC date.
        return QJsonObject {{QStringLiteral("$date"), v.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto& s : v.toStringList())
            a.append(s);
        return a;
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const auto& e : v.toList())
            a.append(encode(e));
        return a;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const auto m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            o.insert(it.key(), encode(it.value()));
        return o;
    }
    default:
        // Any other type is saved as its text form, so after a reload it is a string.
        return v.toString();
    }
}

QVariant decode(const QJsonValue& j)
{
    switch (j.type()) {
    case QJsonValue::Bool:
        return j.toBool();
    case QJsonValue::Double:
        return j.toDouble();
    case QJsonValue::String:
        return j.toString();
    case QJsonValue::Array: {
        QVariantList l;
        bool allText = true;
        for (const auto& e : j.toArray()) {
            l.append(decode(e));
            allText = allText && e.isString();
        }
        // The array carries no element type, so a list holding only texts loads as a QStringList.
        // An empty one stays a QVariantList, which stringList() accepts too.
        if (allText && !l.isEmpty()) {
            QStringList sl;
            for (const auto& e : l)
                sl.append(e.toString());
            return sl;
        }
        return l;
    }
    case QJsonValue::Object: {
        const auto o = j.toObject();
        // A wrapper is an object with that single key; with a second key beside it, the object is
        // read as an ordinary dictionary.
        if (o.size() == 1 && o.contains(QStringLiteral("$data")))
            return QByteArray::fromBase64(o.value(QStringLiteral("$data")).toString().toLatin1());
        if (o.size() == 1 && o.contains(QStringLiteral("$int")))
            return o.value(QStringLiteral("$int")).toString().toLongLong();
        if (o.size() == 1 && o.contains(QStringLiteral("$date"))) {
            const QDateTime date
                = QDateTime::fromString(o.value(QStringLiteral("$date")).toString(), Qt::ISODateWithMs);
            return date.isValid() ? QVariant(date) : QVariant();
        }
        QVariantMap m;
        for (auto it = o.begin(); it != o.end(); ++it)
            m.insert(it.key(), decode(it.value()));
        return m;
    }
    default:
        return {};
    }
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

// The first call loads the file; the language makes other threads calling meanwhile wait until the
// static is initialised.
UserDefaults& UserDefaults::standard()
{
    // Never destroyed: pool threads may still use it while the process exits.
    static UserDefaults* defaults
        = new UserDefaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/quorbel/defaults.json"));
    return *defaults;
}

UserDefaults::UserDefaults(QString filePath, qint64 maxBytes)
    : m_path(std::move(filePath))
    , m_maxBytes(maxBytes)
{
    QWriteLocker lock(&m_lock);
    loadLocked();
}

void UserDefaults::loadLocked()
{
    m_stored.clear();
    const StoredFile::Contents contents = StoredFile::read(m_path, m_maxBytes);
    if (contents.status == StoredFile::Contents::Status::unreadable) {
        // What older versions stored, or a damaged file: never written over.
        const Expected<QString> aside = StoredFile::keepAside(m_path, QDateTime::currentDateTimeUtc());
        // An empty keptAt means the file is still in its place, which is what saveLocked() tests
        // before it writes.
        const Unreadable unreadable {contents.reason, aside ? std::optional(*aside) : std::nullopt};
        Log::system(unreadable.keptAt
                ? QStringLiteral("Quorbel: the settings file %1 %2; it was kept aside as %3, and Quorbel starts with "
                                 "its defaults")
                      .arg(m_path, contents.reason, *unreadable.keptAt)
                : QStringLiteral("Quorbel: the settings file %1 %2 and couldn't be kept aside (%3): Quorbel starts "
                                 "with its defaults and saves no settings in this run")
                      .arg(m_path, contents.reason, aside.error().message));
        m_unreadable = unreadable;
        return;
    }
    const QJsonObject& o = contents.object;
    for (auto it = o.begin(); it != o.end(); ++it)
        m_stored.insert(it.key(), decode(it.value()));
}

// Writes all of m_stored, never m_registered. After a failed write the values stay in memory, so
// the next save that works includes them.
void UserDefaults::saveLocked()
{
    // Left in place: it stays as it is.
    if (m_unreadable && !m_unreadable->keptAt)
        return;
    QJsonObject o;
    for (auto it = m_stored.begin(); it != m_stored.end(); ++it)
        o.insert(it.key(), encode(it.value()));
    if (const auto error = StoredFile::write(m_path, QJsonDocument(o).toJson(QJsonDocument::Indented)))
        m_saveReport.failed(m_path, *error);
    else
        m_saveReport.saved();
}

// Merges into what was registered before: a repeated key takes the newer value, other keys stay,
// and nothing is saved.
void UserDefaults::registerDefaults(const QVariantMap& values)
{
    QWriteLocker lock(&m_lock);
    for (auto it = values.begin(); it != values.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::object(const QString& key) const
{
    QReadLocker lock(&m_lock);
    auto it = m_stored.constFind(key);
    // Presence decides, not the value: a stored false or 0 still hides the registered value.
    if (it != m_stored.constEnd())
        return it.value();
    return m_registered.value(key);
}

bool UserDefaults::hasStoredValue(const QString& key) const
{
    QReadLocker lock(&m_lock);
    return m_stored.contains(key);
}

QStringList UserDefaults::storedKeys() const
{
    QReadLocker lock(&m_lock);
    return m_stored.keys();
}

bool UserDefaults::boolean(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Any fraction counts as true, so the number 0.5 is true, while the text "0.5" is false
    // because it doesn't parse as a whole number.
    if (isNumber(v))
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        return s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
    }
    return false;
}

qint64 UserDefaults::integer(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        // A hand-written number may lie beyond the range: the nearest end of it.
        const double d = v.toDouble();
        // The largest qint64, 2^63 - 1, has no exact double, so the upper test is against 2^63 and
        // includes it. -2^63 is exact and fits, so the lower test leaves it to the cast.
        constexpr double kBeyond = 9223372036854775808.0; // 2^63
        if (std::isnan(d))
            return 0;
        if (d >= kBeyond)
            return std::numeric_limits<qint64>::max();
        if (d < -kBeyond)
            return std::numeric_limits<qint64>::min();
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(d);
    }
    if (isNumber(v))
        return v.toLongLong();
    // Text that isn't wholly an integer gives 0: "12" reads as 12, but "3.7" as 0, unlike the
    // number 3.7, which reads as 3.
    if (v.typeId() == QMetaType::QString)
        return v.toString().toLongLong();
    return 0;
}

double UserDefaults::number(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (isNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString)
        return v.toString().toDouble();
    return 0;
}

QString UserDefaults::string(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // An integer 42 reads as "42". isNumber() leaves Booleans out, so those give empty text.
    if (isNumber(v))
        return v.toString();
    return {};
}

QStringList UserDefaults::stringList(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const auto& e : v.toList()) {
            // One element that isn't text empties the whole result: "a" followed by 2 gives no
            // list, not a shortened one.
            if (e.typeId() != QMetaType::QString)
                return {};
            out.append(e.toString());
        }
        return out;
    }
    return {};
}

QVariantMap UserDefaults::dictionary(const QString& key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap {};
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QDateTime || !v.toDateTime().isValid())
        return std::nullopt;
    return v.toDateTime();
}

QByteArray UserDefaults::data(const QString& key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray {};
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    // An invalid value means removal. This comes before the lock is taken because remove() takes
    // it itself and would otherwise deadlock.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QWriteLocker lock(&m_lock);
    // Memory keeps the variant as given until the next load: an int set here comes back from the
    // file as a qint64, and integer() reads both alike.
    m_stored.insert(key, value);
    saveLocked();
}

void UserDefaults::remove(const QString& key)
{
    QWriteLocker lock(&m_lock);
    // The file is rewritten only if the key was stored. A registered value for the key shows
    // through again afterwards.
    if (m_stored.remove(key) > 0)
        saveLocked();
}

void UserDefaults::clear()
{
    QWriteLocker lock(&m_lock);
    m_stored.clear();
    // Registered values go too, so reads give the empty values until registerDefaults() is called
    // again.
    m_registered.clear();
    QFile::remove(m_path);
}

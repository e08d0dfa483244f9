#pragma once

#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <concepts>
#include <optional>
#include <utility>

// One key of the user defaults with its type and the value it reads as when
// nothing is stored or registered under it. Every read and write of a key goes
// through its one declaration, so the key is spelled once and every reader
// reads it the same way. The reading of each type is the user defaults' own
// (absent, or stored as another type: the type's empty value):
//   bool                     the platform's Boolean reading ("YES", "true", non-zero)
//   qint64                   the integer reading (numbers, text, Booleans)
//   QString                  text, or a number as text
//   QStringList              a list of texts only
//   QVariantMap              a dictionary only
//   QByteArray               data only
//   std::optional<QString>   text only; none for anything else (writing none removes)
//   std::optional<QDateTime> a valid date only (writing none removes)
//   QVariant                 whatever is stored, for owners that read their own shapes
// Stateless: reads and writes go to the user defaults handed in.
template <typename T> class Setting final
{
public:
    explicit Setting(QString key, T fallback = T())
        : m_key(std::move(key))
        , m_fallback(std::move(fallback))
    {
    }

    const QString& key() const { return m_key; }
    // Read when neither a stored nor a registered value is there.
    const T& fallback() const { return m_fallback; }

    T read(const UserDefaults& defaults) const
    {
        if constexpr (std::same_as<T, std::optional<QString>>) {
            const QVariant v = defaults.object(m_key);
            return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : m_fallback;
        } else if constexpr (std::same_as<T, std::optional<QDateTime>>) {
            const auto date = defaults.date(m_key);
            return date ? date : m_fallback;
        } else if constexpr (std::same_as<T, QVariant>) {
            const QVariant v = defaults.object(m_key);
            return v.isValid() ? v : m_fallback;
        } else {
            if (!defaults.object(m_key).isValid())
                return m_fallback;
            if constexpr (std::same_as<T, bool>)
                return defaults.boolean(m_key);
            else if constexpr (std::same_as<T, qint64>)
                return defaults.integer(m_key);
            else if constexpr (std::same_as<T, QString>)
                return defaults.string(m_key);
            else if constexpr (std::same_as<T, QStringList>)
                return defaults.stringList(m_key);
            else if constexpr (std::same_as<T, QVariantMap>)
                return defaults.dictionary(m_key);
            else if constexpr (std::same_as<T, QByteArray>)
                return defaults.data(m_key);
            else
                static_assert(sizeof(T) == 0, "no reading declared for this type");
        }
    }

    // A stored (or registered) Boolean as it is; anything else, or nothing,
    // reads as the fallback. For features that stay on unless switched off
    // with a real Boolean.
    bool readStrictly(const UserDefaults& defaults) const requires std::same_as<T, bool>
    {
        const QVariant v = defaults.object(m_key);
        return v.typeId() == QMetaType::Bool ? v.toBool() : m_fallback;
    }

    void write(UserDefaults& defaults, const T& value) const
    {
        if constexpr (std::same_as<T, std::optional<QString>> || std::same_as<T, std::optional<QDateTime>>) {
            if (value)
                defaults.set(m_key, *value);
            else
                defaults.remove(m_key);
        } else {
            // An invalid QVariant removes the key.
            defaults.set(m_key, QVariant::fromValue(value));
        }
    }

    void remove(UserDefaults& defaults) const { defaults.remove(m_key); }
    bool isStored(const UserDefaults& defaults) const { return defaults.hasStoredValue(m_key); }

private:
    QString m_key;
    T m_fallback;
};

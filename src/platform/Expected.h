#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// Why something could not be done, as one message for the user or the log.
struct Failure
{
    QString message;
    bool operator==(const Failure&) const = default;
};

// What a function that can fail returns: its value, or the failure that
// prevented it (never a flag, with the reason through a pointer beside it).
template <typename T> class Expected
{
public:
    Expected(T value)
        : m_v(std::in_place_index<0>, std::move(value))
    {
    }
    Expected(Failure failure)
        : m_v(std::in_place_index<1>, std::move(failure))
    {
    }
    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const Failure& error() const { return std::get<1>(m_v); }
    bool operator==(const Expected&) const = default;

private:
    std::variant<T, Failure> m_v;
};

// Done, or the failure: for what has no value to give.
template <> class Expected<void>
{
public:
    Expected() = default;
    Expected(Failure failure)
        : m_failure(std::move(failure))
    {
    }
    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    const Failure& error() const { return *m_failure; }
    bool operator==(const Expected&) const = default;

private:
    std::optional<Failure> m_failure;
};

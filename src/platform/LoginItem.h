#pragma once

#include <QString>

#include <optional>

// Launch at login: whether the application starts when the user logs in.
class LoginItem
{
public:
    struct Error
    {
        QString message;
    };

    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Each returns the error when the system refused.
    virtual std::optional<Error> registerItem() = 0;
    virtual std::optional<Error> unregisterItem() = 0;

    // The autostart entry for this executable.
    static LoginItem& standard();
};

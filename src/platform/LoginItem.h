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
    // What the user should know about the program started at login (a run from a
    // build folder starts the installed program); empty when nothing.
    virtual QString notice() const { return {}; }

    // The autostart entry for this executable.
    static LoginItem& standard();
};

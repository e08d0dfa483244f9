#pragma once

#include "platform/LoginItem.h"

// For tests: an in-memory login item that can be made to fail.
class FakeLoginItem final : public LoginItem
{
public:
    bool enabled = false;
    // When set, register and unregister fail with this message and change nothing.
    std::optional<QString> failure;
    int calls = 0;
    QString note; // what notice() says

    bool isEnabled() const override { return enabled; }
    QString notice() const override { return note; }
    std::optional<Error> registerItem() override { return change(true); }
    std::optional<Error> unregisterItem() override { return change(false); }

private:
    std::optional<Error> change(bool on)
    {
        ++calls;
        if (failure)
            return Error {*failure};
        enabled = on;
        return std::nullopt;
    }
};

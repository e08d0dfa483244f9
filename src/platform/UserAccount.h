#pragma once

#include <QString>

#include <optional>

// The account this process runs as.
namespace UserAccount {

// The login shell the password database names; none where it names none.
std::optional<QString> shell();

// Whether the process runs with the super-user's rights.
bool isRoot();

} // namespace UserAccount

/*
 * Looks up the real user's login shell in the password database and tells whether the effective
 * user is root.
 */
#include "platform/UserAccount.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace UserAccount {

std::optional<QString> shell()
{
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell)
        return QFile::decodeName(pw->pw_shell);
    return std::nullopt;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace UserAccount

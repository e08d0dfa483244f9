/*
 * Checks, with tables of literal input, how GhHosts reads accounts out of the GitHub CLI's hosts
 * text and decides how a token is asked for. The version output settles whether gh takes --user,
 * and that flag, carried in a Cli value, decides both which logins are readable and which
 * arguments are built. No gh is run here; the functions get text and return values, so the tests
 * share no state and need no order.
 */
#include "terminals/GhHosts.h"

#include <gtest/gtest.h>

// A login is expected from a line eight spaces deep inside a users: block that is itself four
// deep, with trailing blanks dropped, so "bob:  " gives bob. Without such a block the user: line
// serves instead. Deeper lines, tabs and a blank line after the host yield nothing, and repeated
// names are not merged.
TEST(GhHosts, Logins)
{
    struct Case
    {
        const char* name;
        const char* text;
        QStringList logins;
    } cases[] = {
        {"users block",
            "github.com:\n    users:\n        alice:\n            oauth_token: x\n        bob:  \n    user: alice\n"
            "    git_protocol: https\n",
            {QStringLiteral("alice"), QStringLiteral("bob")}},
        {"older file: one user line", "github.com:\n    oauth_token: x\n    user: carol\n    git_protocol: ssh\n",
            {QStringLiteral("carol")}},
        {"another host's users only; the first user line wins",
            "ghe.example.com:\n    users:\n        dave:\n    user: dave\ngithub.com:\n    user: erin\n",
            {QStringLiteral("dave")}},
        {"users indented by two", "github.com:\n  users:\n        frank:\n", {}},
        {"blank line ends the host block", "github.com:\n\n    users:\n        gina:\n", {}},
        {"tab indent is not an indent", "github.com:\n    users:\n\t\t\thank:\n", {}},
        {"deeper lines are not logins", "github.com:\n    users:\n        ivan:\n            extra:\n",
            {QStringLiteral("ivan")}},
        {"duplicates kept", "github.com:\n    users:\n        j:\n        j:\n",
            {QStringLiteral("j"), QStringLiteral("j")}},
        {"empty", "", {}},
        {"unrelated", "hello: world\nfoo\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GhHosts::logins(QString::fromUtf8(c.text)), c.logins) << c.name;
}

// The flag is expected from 2.40.0 on, with the major number weighed first: 3.0.0 passes and
// 1.99.0 does not. The text must stand at the start of a line, though not the first one. Numbers
// too large to be plausible, such as a minor of 4000000, count as unknown and give false.
TEST(GhHosts, WhichGhKnowsTheUserFlag)
{
    const struct
    {
        const char* output;
        bool knowsUser;
    } cases[] = {
        {"gh version 2.23.0 (2023-02-27 Debian 2.23.0+dfsg1-1)\nhttps://github.com/cli/cli/releases/tag/v2.23.0\n",
            false},
        {"gh version 2.39.2 (2023-11-13)\n", false},
        {"gh version 2.40.0 (2023-12-07)\n", true},
        {"gh version 2.62.0 (2024-11-14)\nhttps://github.com/cli/cli/releases/tag/v2.62.0\n", true},
        {"gh version 3.0.0\n", true},
        {"gh version 1.99.0\n", false},
        // Not said plainly: the form that works with every gh.
        {"gh version DEV\n", false},
        {"", false},
        {"Welcome!\ngh version 2.45.0 (2024-03-04)\n", true},
        {"not gh version 2.45.0\n", false},
        {"gh version 99999999999.1.0\n", false},
        {"gh version 2.4000000.0\n", false},
    };
    // These rows have no name, so the output itself labels a failure.
    for (const auto& c : cases)
        EXPECT_EQ(GhHosts::knowsUser(QString::fromUtf8(c.output)), c.knowsUser) << c.output;
}

TEST(GhHosts, WithoutTheUserFlagOnlyTheHostsOwnActiveLoginIsRead)
{
    const GhHosts::Cli old {QStringLiteral("/usr/bin/gh"), false};
    const GhHosts::Cli current {QStringLiteral("/usr/bin/gh"), true};
    const struct
    {
        const char* name;
        const char* text;
        // No value means the host has no active login. A user: line holding just blanks gives no
        // value too, rather than an empty login.
        std::optional<QString> active;
        // Without --user, gh can answer just for the active account, so with ann and bob listed
        // and bob active the older gh reads bob alone.
        QStringList readableByOld;
        QStringList readableByCurrent;
    } cases[] = {
        {"gh 2.23's own file", "github.com:\n    oauth_token: gho_x\n    user: newuser\n    git_protocol: https\n",
            QStringLiteral("newuser"), {QStringLiteral("newuser")}, {QStringLiteral("newuser")}},
        {"several accounts, the second active",
            "github.com:\n    users:\n        ann:\n            oauth_token: a\n        bob:\n            oauth_token: "
            "b\n"
            "    git_protocol: https\n    user: bob\n    oauth_token: b\n",
            QStringLiteral("bob"), {QStringLiteral("bob")}, {QStringLiteral("ann"), QStringLiteral("bob")}},
        // The active login of another host is not this host's account.
        {"another host's user line first", "ghe.example.com:\n    user: dave\ngithub.com:\n    user: erin\n",
            QStringLiteral("erin"), {QStringLiteral("erin")}, {QStringLiteral("dave")}},
        {"only another host", "ghe.example.com:\n    user: dave\n", std::nullopt, {}, {QStringLiteral("dave")}},
        {"an account's own user line is deeper", "github.com:\n    users:\n        ann:\n            user: zed\n",
            std::nullopt, {}, {QStringLiteral("ann")}},
        {"an empty user line", "github.com:\n    user:   \n", std::nullopt, {}, {}},
        {"nothing", "", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(GhHosts::activeLogin(text, QStringLiteral("github.com")), c.active) << c.name;
        EXPECT_EQ(GhHosts::readableLogins(text, QStringLiteral("github.com"), old), c.readableByOld) << c.name;
        EXPECT_EQ(GhHosts::readableLogins(text, QStringLiteral("github.com"), current), c.readableByCurrent) << c.name;
        // ann is asked for in each row, yet the older form leaves the account out. That is why
        // readableLogins must not offer a login that isn't active for such a gh.
        EXPECT_EQ(GhHosts::tokenArguments(old, QStringLiteral("github.com"), QStringLiteral("ann")),
            (QStringList {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"),
                QStringLiteral("github.com")}));
    }
    // A login that begins with a dash is passed on unchanged, as its own argument after --user.
    EXPECT_EQ(GhHosts::tokenArguments(current, QStringLiteral("ghe.example.com"), QStringLiteral("-x")),
        (QStringList {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("--hostname"),
            QStringLiteral("ghe.example.com"), QStringLiteral("--user"), QStringLiteral("-x")}));
}

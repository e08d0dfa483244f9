#include "terminals/GhHosts.h"

#include <gtest/gtest.h>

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

/*
 * Checks how the version text is put together from a version and a channel, first from given
 * values and then from this build's own.
 */
#include "platform/BundleInfo.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(BundleInfo, VersionAndChannelRules)
{
    // Keeps a missing value (nullptr) apart from an empty one, as both must give the same text.
    const auto s = [](const char* v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; };
    const struct
    {
        const char* version;
        const char* channel;
        const char* shown;
    } cases[] = {
        {"1.2.3", "beta", "v1.2.3 beta"},
        {"1.2.3", "", "v1.2.3"},
        {"1.2.3", "__CHANNEL__", "v1.2.3"},
        {"1.2.3", nullptr, "v1.2.3"},
        {nullptr, "beta", "dev"},
        {"", "beta", "dev"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BundleInfo::shortVersionFrom(s(c.version), s(c.channel)), QString::fromUtf8(c.shown));
    EXPECT_EQ(BundleInfo::channelFrom(s("beta")), QStringLiteral("beta"));
    // Two underscores mark a placeholder nobody filled in, which counts as no channel.
    EXPECT_EQ(BundleInfo::channelFrom(s("__")), std::nullopt);
    EXPECT_EQ(BundleInfo::channelFrom(s("")), std::nullopt);
}

TEST(BundleInfo, ThisBuild)
{
    EXPECT_EQ(BundleInfo::shortVersion().left(1), QStringLiteral("v"));
    EXPECT_TRUE(BundleInfo::shortVersion().contains(BundleInfo::version()));
    // Holds for builds with or without a channel rule for "stable".
    EXPECT_EQ(BundleInfo::channel().value_or(QString()),
        BundleInfo::channelFrom(QStringLiteral("stable")).value_or(QString()));
    EXPECT_TRUE(BundleInfo::logoResource().startsWith(QStringLiteral(":/")));
}

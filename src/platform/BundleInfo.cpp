/*
 * Hands out the strings compiled into the build and composes the version label from them.
 * channelFrom() decides what counts as a channel for both channel() and shortVersionFrom().
 */
#include "platform/BundleInfo.h"

namespace BundleInfo {

QString version()
{
    return QStringLiteral(QUORBEL_VERSION);
}

std::optional<QString> channelFrom(const std::optional<QString>& raw)
{
    if (!raw || raw->isEmpty() || raw->startsWith(QLatin1String("__")))
        return std::nullopt;
    return raw;
}

QString shortVersionFrom(const std::optional<QString>& version, const std::optional<QString>& rawChannel)
{
    // Tested before the channel, so a build without a version is plain "dev" even if it has one.
    if (!version || version->isEmpty())
        return QStringLiteral("dev");
    QString out = QLatin1Char('v') + *version;
    // An empty or placeholder channel adds nothing, not even the space.
    if (const auto ch = channelFrom(rawChannel))
        out += QLatin1Char(' ') + *ch;
    return out;
}

std::optional<QString> channel()
{
    return channelFrom(QStringLiteral(QUORBEL_CHANNEL));
}

QString shortVersion()
{
    return shortVersionFrom(version(), QStringLiteral(QUORBEL_CHANNEL));
}

QString feedAddress()
{
    return QStringLiteral(QUORBEL_FEED_URL);
}

QString feedbackAddress()
{
    return QStringLiteral(QUORBEL_FEEDBACK_URL);
}

QString feedbackMailbox()
{
    return QStringLiteral(QUORBEL_FEEDBACK_EMAIL);
}

QString logoResource()
{
    return QStringLiteral(":/quorbel/logo.svg");
}

} // namespace BundleInfo

#pragma once

#include <QString>

#include <optional>

// Facts about this build of the application: version, release channel, update
// feed, feedback addresses and logo. Compiled in from CMake (QUORBEL_VERSION,
// QUORBEL_CHANNEL, QUORBEL_FEED_URL, QUORBEL_FEEDBACK_URL, QUORBEL_FEEDBACK_EMAIL) and the resource
// file.
namespace BundleInfo {

// The short version string; empty for a build without one.
QString version();

// The release channel ("QBChannel"); none when empty or still a "__" placeholder.
std::optional<QString> channel();

// "v1.2.3 beta", "v1.2.3" without a channel, "dev" without a version.
QString shortVersion();

// The software-update feed address; empty when the build declares none.
QString feedAddress();

// Where feedback goes: the service's https address and the mailbox of the
// e-mail fallback; each empty when the build has none.
QString feedbackAddress();
QString feedbackMailbox();

// The logo picture's resource path (":/quorbel/logo.svg"); it may be absent.
QString logoResource();

// The rules above, on given values (tests).
std::optional<QString> channelFrom(const std::optional<QString>& raw);
QString shortVersionFrom(const std::optional<QString>& version, const std::optional<QString>& rawChannel);

} // namespace BundleInfo

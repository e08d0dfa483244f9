#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The desktop's settings store (GSettings), through the `gsettings` tool on
// PATH. get() and set() block until the tool ends: call them from a
// background queue.
namespace GSettings {

inline constexpr int kTimeoutMs = 5000;

// The key's value in GVariant text ("'file:///a.png'", "true"); none when the
// tool, the schema or the key is missing.
std::optional<QString> get(const QString& schema, const QString& key);
// Sets the key to a value in GVariant text; false when refused.
bool set(const QString& schema, const QString& key, const QString& value);

// The arguments that watch a key: each change prints "key: value".
QStringList monitorArguments(const QString& schema, const QString& key);

// GVariant text of a string, and back; none for text that is not one string.
QString quoted(const QString& text);
std::optional<QString> unquoted(const QString& text);
// "true" or "false"; none for anything else.
std::optional<bool> boolean(const QString& text);

} // namespace GSettings

#pragma once

#include <QByteArray>

namespace SecureRandom {

// n bytes from the system's cryptographic random source.
QByteArray bytes(int n);

} // namespace SecureRandom

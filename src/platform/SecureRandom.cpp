/*
 * Fills a buffer one byte at a time from Qt's system generator; bounded(256) gives 0 to 255.
 */
#include "platform/SecureRandom.h"

#include <QRandomGenerator>

namespace SecureRandom {

QByteArray bytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < n; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

} // namespace SecureRandom

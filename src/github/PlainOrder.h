#pragma once

#include <QString>

// Plain string order: by the Unicode scalar values of the canonically composed
// text; case-sensitive, not locale-aware.
inline bool plainOrderLess(const QString& a, const QString& b)
{
    const auto ascii = [](const QString& s) {
        for (QChar c : s)
            if (c.unicode() >= 0x80)
                return false;
        return true;
    };
    if (ascii(a) && ascii(b))
        return a < b;
    // UTF-8 bytes sort as their code points do.
    return a.normalized(QString::NormalizationForm_C).toUtf8() < b.normalized(QString::NormalizationForm_C).toUtf8();
}

#include "ui/Fonts.h"

#include <QFontDatabase>

namespace Fonts {

namespace {

QFont sized(QFontDatabase::SystemFont kind, double size, Weight weight)
{
    QFont font = QFontDatabase::systemFont(kind);
    font.setPixelSize(qMax(1, qRound(size)));
    switch (weight) {
    case Weight::regular:
        font.setWeight(QFont::Normal);
        break;
    case Weight::medium:
        font.setWeight(QFont::Medium);
        break;
    case Weight::semibold:
        font.setWeight(QFont::DemiBold);
        break;
    case Weight::bold:
        font.setWeight(QFont::Bold);
        break;
    }
    return font;
}

} // namespace

QFont system(double size, Weight weight, bool monospacedDigits)
{
    QFont font = sized(QFontDatabase::GeneralFont, size, weight);
    // The bundled sans faces already draw digits at one width; the hint keeps
    // the intent visible where a proportional face is configured.
    if (monospacedDigits)
        font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    return font;
}

QFont monospaced(double size, Weight weight)
{
    QFont font = sized(QFontDatabase::FixedFont, size, weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace Fonts

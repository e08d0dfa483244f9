#include "ui/Fonts.h"

#include <QFontDatabase>

namespace Fonts {

QFont system(double size, Weight weight, bool monospacedDigits)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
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
    // The bundled sans faces already draw digits at one width; the hint keeps
    // the intent visible where a proportional face is configured.
    if (monospacedDigits)
        font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
    return font;
}

} // namespace Fonts

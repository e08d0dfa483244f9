// Text colours against the backgrounds they are drawn on: every text role reads
// at 4.5:1 or more (the usual floor for small text).
#include "ui/Palette.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// `over` laid on the opaque `under`, as the screen shows it.
QColor composite(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
        float(over.greenF() * a + under.greenF() * (1 - a)), float(over.blueF() * a + under.blueF() * (1 - a)));
}

double luminance(const QColor& c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& text, const QColor& background)
{
    const double a = luminance(composite(text, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace

TEST(Palette, TextRolesReadOnEveryBackground)
{
    const QColor notch = SystemColor::notchBackground();
    const QColor window = SystemColor::windowBackground();
    const struct
    {
        const char* name;
        QColor color;
    } backgrounds[] = {
        {"the notch", notch},
        {"the settings window", window},
        // The lightest fills behind text: a hovered row or a card.
        {"a card in the notch", composite(SystemColor::white(0.10), notch)},
        {"a card in the settings", composite(SystemColor::white(0.10), window)},
    };
    const struct
    {
        const char* name;
        QColor color;
    } roles[] = {
        {"primary", SystemColor::primary()},
        {"secondary", SystemColor::secondary()},
        {"tertiary", SystemColor::tertiary()},
    };
    for (const auto& background : backgrounds) {
        for (const auto& role : roles)
            EXPECT_GE(contrast(role.color, background.color), 4.5) << role.name << " on " << background.name;
    }
    // Secondary text still stands above hints.
    EXPECT_GT(contrast(SystemColor::secondary(), notch), contrast(SystemColor::tertiary(), notch));
}

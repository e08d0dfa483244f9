// Text colours against the backgrounds they are drawn on: every text role reads
// at 4.5:1 or more (the usual floor for small text).
#include "ui/Palette.h"

#include "TestSupport.h"

#include <QColor>

#include <gtest/gtest.h>

using TestSupport::composite;
using TestSupport::contrast;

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

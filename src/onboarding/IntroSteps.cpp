/*
 * Builds the two steps of the first-run window that take no input, each as a new widget tree under
 * the QWidget it returns. What varies (the logo, the channel, the shortcut) is passed in and not
 * watched afterwards, so a change shows only when the step is built again. The closing text comes
 * from plain string functions that need no widget.
 */
#include "onboarding/IntroSteps.h"

#include "onboarding/StepPieces.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

namespace {

// Shared by both steps. The welcome title does not use it, because it sits in a row with the badge
// and is centred by that row instead.
Text* centred(const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(size, weight));
    t->setColor(color);
    t->setLineLimit(0);
    t->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return t;
}

} // namespace

namespace WelcomeStep {

QWidget* make(QWidget* logo, const std::optional<QString>& channel, QWidget* parent)
{
    auto* step = new QWidget(parent);
    step->setObjectName(QStringLiteral("welcome"));
    auto* column = Stack::v(step, 18);
    if (logo) {
        // The step owns the logo from here and deletes it with itself, so the caller has to hand
        // over a new one for each call. With a null logo the column simply starts at the title.
        logo->setParent(step);
        column->addWidget(logo, 0, Qt::AlignHCenter);
    }

    // Layouts made without a parent are adopted by the addLayout calls further down; the widgets
    // in them get the step as parent directly.
    auto* lines = Stack::v(nullptr, 6);
    auto* titleRow = Stack::h(nullptr, 8);
    // This stretch and the one after the badge centre title and badge as one group, so the title
    // moves left when there is a badge.
    titleRow->addStretch();
    titleRow->addWidget(
        Text::label(QStringLiteral("Welcome to Quorbel"), 24, Fonts::Weight::bold, SystemColor::primary(), step), 0,
        Qt::AlignVCenter);
    if (channel) {
        // Only this copy is made faint for the capsule; the badge's text keeps the full orange.
        QColor tint = Palette::orange();
        tint.setAlphaF(0.13f);
        auto* badge = new Fill(Fill::Shape::capsule, tint, step);
        badge->setObjectName(QStringLiteral("channel badge"));
        auto* bl = Stack::h(badge, 0);
        Stack::pad(bl, 6, 2, 6, 2);
        bl->addWidget(Text::label(channel->toUpper(), 10, Fonts::Weight::bold, Palette::orange(), badge));
        // Keeps the capsule at its text plus the padding, 6 at the sides and 2 above and below,
        // instead of letting the row stretch it.
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch();
    lines->addLayout(titleRow);
    lines->addWidget(centred(QStringLiteral("A notch for developers. Hover it to see and steer what's running."), 13,
        Fonts::Weight::regular, SystemColor::secondary(), step));
    column->addLayout(lines);

    auto* features = Stack::v(nullptr, 14);
    Stack::pad(features, 0, 6, 0, 0);
    const struct
    {
        const char* symbol;
        const char* title;
        const char* detail;
    } rows[] = {
        {"sparkles", "Your coding agents",
            "Claude Code and Codex sessions: status, replies, approvals, launching new ones."},
        {"arrow.triangle.pull", "Pull requests",
            "Checks, reviews and conflicts on your PRs, with a heads-up when they change."},
        {"checkmark.seal", "CI", "GitHub Actions runs for your repos, and a notification when yours finish."},
        {"rectangle.topthird.inset.filled", "Music and files", "What's playing, and a shelf to park files on."},
    };
    for (const auto& row : rows)
        features->addWidget(makeFeature(
            QString::fromUtf8(row.symbol), QString::fromUtf8(row.title), QString::fromUtf8(row.detail), step));
    column->addLayout(features);
    // Takes the spare height, so the content stays at the top.
    column->addStretch();
    return step;
}

} // namespace WelcomeStep

namespace DoneStep {

// The full stop is added last so that both forms end properly: with "Ctrl+K" the text ends in "to
// open Quorbel, or press Ctrl+K from anywhere.", without a shortcut in "to open Quorbel."
QString howToOpen(const std::optional<QString>& shortcut)
{
    QString text = QStringLiteral("Move the pointer up into the notch at the top centre of the screen to open Quorbel");
    if (shortcut)
        text += QStringLiteral(", or press ") + *shortcut + QStringLiteral(" from anywhere");
    return text + QLatin1Char('.');
}

QString text(const std::optional<QString>& shortcut)
{
    return howToOpen(shortcut)
        + QStringLiteral("\nRight-click the open notch for Settings… and Quit; this setup is there under Setup…");
}

QWidget* make(const std::optional<QString>& shortcut, QWidget* parent)
{
    auto* step = new QWidget(parent);
    step->setObjectName(QStringLiteral("done"));
    auto* column = Stack::v(step, 16);
    column->addSpacing(30);
    column->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 54, SystemColor::green(),
                          Symbol::Weight::regular, step),
        0, Qt::AlignHCenter);
    column->addWidget(centred(QStringLiteral("You're set"), 24, Fonts::Weight::bold, SystemColor::primary(), step));
    Text* body = centred(text(shortcut), 13, Fonts::Weight::regular, SystemColor::secondary(), step);
    body->setObjectName(QStringLiteral("how to open"));
    column->addWidget(body);
    column->addStretch();
    return step;
}

} // namespace DoneStep

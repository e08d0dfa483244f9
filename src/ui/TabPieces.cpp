/*
 * Builds small composite widgets out of the kit's layouts, texts, symbols and capsules, and checks
 * which links qualify as pages. Each constructor assembles its children once, and the setters then
 * change those children in place. Object names and the "selected" property make the parts findable
 * from outside. ScopeToggle reports a choice through a callback and changes its look when its
 * owner sets the value.
 */
#include "ui/TabPieces.h"

#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QUrl>

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 6);
    // This stretch and the equal one at the end share the spare height and so keep the group
    // vertically centred.
    column->addStretch(1);
    column->addWidget(
        new SymbolView(symbol, 24, SystemColor::secondary(), Symbol::Weight::regular, this), 0, Qt::AlignHCenter);
    auto* titleText = Text::label(title, 12, Fonts::Weight::medium, SystemColor::secondary(), this);
    titleText->setObjectName(QStringLiteral("title"));
    column->addWidget(titleText, 0, Qt::AlignHCenter);
    auto* detailText = Text::label(detail, 10, Fonts::Weight::regular, SystemColor::tertiary(), this);
    detailText->setObjectName(QStringLiteral("detail"));
    column->addWidget(detailText, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

ErrorLine::ErrorLine(const QString& text, int lines, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("errorLine"));
    auto* row = Stack::h(this, 6);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, SystemColor::orange(),
                       Symbol::Weight::regular, this),
        0, Qt::AlignVCenter);
    m_text = new Text(text, this);
    m_text->setObjectName(QStringLiteral("error"));
    m_text->setFont(Fonts::system(11));
    m_text->setColor(SystemColor::orange());
    // 0 or less means no limit, as Text defines it. The text takes the row's stretch below and is
    // not fixed to its natural size, so it wraps or elides within the width that is left beside
    // the sign.
    m_text->setLineLimit(lines);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
}

void ErrorLine::setText(const QString& text)
{
    m_text->setText(text);
}

QString ErrorLine::text() const
{
    return m_text->text();
}

SectionLabel::SectionLabel(const QString& title, std::optional<CodeHost> host, QWidget* parent)
    : QWidget(parent)
{
    auto* row = Stack::h(this, 5);
    Stack::pad(row, 8, 0, 8, 2);
    // Without a host no mark is added, and the title moves to the left padding.
    if (host)
        row->addWidget(new HostMark(*host, 10, SystemColor::tertiary(), this), 0, Qt::AlignVCenter);
    m_title = Text::label(shownTitle(title), 9, Fonts::Weight::bold, SystemColor::tertiary(), this);
    m_title->setObjectName(QStringLiteral("title"));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SectionLabel::setTitle(const QString& title)
{
    m_title->setText(shownTitle(title));
}

// A press runs `set` with the button's value and leaves m_onlyMine and the highlight as they are.
// The owner has to answer with setOnlyMine() for the selection to move. `set` must hold a
// callable, since calling an empty std::function throws.
ScopeToggle::ScopeToggle(bool onlyMine, std::function<void(bool)> set, QWidget* parent)
    : QWidget(parent)
    , m_onlyMine(onlyMine)
{
    auto* capsule = new Fill(Fill::Shape::capsule, SystemColor::white(0.08), this);
    Stack::h(this, 0)->addWidget(capsule);
    auto* row = Stack::h(capsule, 2);
    Stack::pad(row, 2, 2, 2, 2);
    const auto option = [&](const QString& caption, bool value) {
        auto* button = new PlainButton(capsule);
        button->setObjectName(caption);
        auto* label = Stack::h(button, 0);
        Stack::pad(label, 8, 2, 8, 2);
        label->addWidget(Text::label(caption, 10, Fonts::Weight::semibold, Qt::white, button));
        // Captures by copy: the button outlives this constructor, and references to `set` or
        // `value` would dangle by the time of a press.
        button->setAction([set, value] { set(value); });
        row->addWidget(button);
        return button;
    };
    m_mine = option(QStringLiteral("Mine"), true);
    m_all = option(QStringLiteral("All"), false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Comes last because it styles both buttons, which must exist by then.
    setOnlyMine(onlyMine);
}

void ScopeToggle::setOnlyMine(bool on)
{
    m_onlyMine = on;
    style(m_mine, on);
    style(m_all, !on);
}

void ScopeToggle::style(PlainButton* option, bool selected)
{
    option->setColor(selected ? SystemColor::white(0.2) : QColor(Qt::transparent));
    // Looks the caption up by type, so it finds the one Text the constructor put in the button. A
    // second Text in there would make the result ambiguous.
    if (auto* caption = option->findChild<Text*>())
        caption->setColor(selected ? QColor(Qt::white) : SystemColor::secondary());
    option->setProperty("selected", selected);
}

Chip::Chip(const QString& text, const QColor& color, QWidget* parent, double size, Fonts::Weight weight)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
{
    QColor fill = color;
    // Replaces the colour's own alpha, so the capsule is equally faint for every colour while the
    // label below keeps the colour as given.
    fill.setAlphaF(0.13f);
    auto* capsule = new Fill(Fill::Shape::capsule, fill, this);
    Stack::h(this, 0)->addWidget(capsule);
    auto* row = Stack::h(capsule, 0);
    Stack::pad(row, 6, 2, 6, 2);
    auto* label = Text::label(text, size, weight, color, capsule);
    label->setObjectName(QStringLiteral("chip"));
    row->addWidget(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

namespace TabPages {

bool isGitHubPage(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The same test with http allowed too. Other schemes such as "file" or "mailto" fail, and so does
// a URL without a host.
bool isCheckPage(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

} // namespace TabPages

/*
 * Turns one indicator value into a small row of widgets and keeps that row current. build() lays
 * out the widgets for the indicator's kind, and setIndicator() then either changes them in place
 * or, when the set of widgets would differ, empties the row and builds again. The pointers to the
 * icon, count, name and plus texts record which parts the present layout has, so a null one means
 * that part is absent. Music indicators take their content from the feed through refreshMusic()
 * instead of from the indicator.
 */
#include "notch/IndicatorView.h"

#include "notch/EqualizerBars.h"
#include "notch/NotchFeed.h"
#include "sessions/AgentSession.h"
#include "ui/Artwork.h"
#include "ui/ClaudeSpinner.h"
#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/Palette.h"
#include "ui/PipelineSpinner.h"
#include "ui/PulsingBadge.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using Kind = NotchIndicator::Kind;

namespace {

// Zero takes the plural too, as in "0 sessions".
QString plural(int n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}

// A pipeline or host name: one line, cut in the middle, at most 80 pt, never squeezed.
Text* nameText(const QString& name)
{
    auto* t = new Text(name);
    t->setFont(Fonts::system(11, Fonts::Weight::semibold));
    t->setElideMode(Qt::ElideMiddle);
    t->setMaximumTextWidth(80);
    t->setFixedToNaturalSize(true);
    return t;
}

QWidget* hostMark()
{
    return new HostMark(CodeHost::github, 12, SystemColor::white(0.85));
}

// Over the closed notch's black, which it repaints alone.
QWidget* closedNotchSpinner()
{
    auto* spinner = new PipelineSpinner(14);
    spinner->setBackdrop(Qt::black);
    return spinner;
}

} // namespace

IndicatorView::IndicatorView(
    const NotchIndicator& indicator, double notchHeight, const NotchFeed* feed, QWidget* parent)
    : QWidget(parent)
    , m_indicator(indicator)
    , m_notchHeight(notchHeight)
    , m_feed(feed)
{
    m_layout = Stack::h(this, 4);
    m_layout->setAlignment(Qt::AlignVCenter);
    // Needs m_layout and the stored indicator, so it comes last.
    build();
}

QString IndicatorView::helpText(const NotchIndicator& i)
{
    const QString n = QString::number(i.count);
    switch (i.kind) {
    case Kind::needsYou:
        return n + QStringLiteral(" session") + plural(i.count) + QStringLiteral(" waiting for you");
    case Kind::claude:
        return n + QStringLiteral(" Claude session") + plural(i.count) + QStringLiteral(" working");
    case Kind::codex:
        return n + QStringLiteral(" Codex thread") + plural(i.count) + QStringLiteral(" working");
    case Kind::yourTurn:
        return n + QStringLiteral(" session") + plural(i.count)
            + QStringLiteral(" finished and waiting for your reply");
    case Kind::githubUnseen:
        return n + QStringLiteral(" GitHub update") + plural(i.count) + QStringLiteral(" you haven't seen");
    case Kind::ciName:
        return i.name + QStringLiteral(" is running on GitHub");
    case Kind::ciRunning:
        // Without a label the text is just a count. With one, the label stands for one pipeline
        // and the rest are counted: a count of 3 reads as the label "and 2 more".
        if (!i.label)
            return n + QStringLiteral(" of your GitHub pipeline") + plural(i.count) + QStringLiteral(" running");
        if (i.count >= 2)
            return *i.label + QStringLiteral(" and ") + QString::number(i.count - 1)
                + QStringLiteral(" more running on GitHub");
        return *i.label + QStringLiteral(" running on GitHub");
    case Kind::artwork:
    case Kind::equalizer:
        return {};
    }
    return {};
}

QColor IndicatorView::toneColor(GitHubEvent::Tone tone)
{
    switch (tone) {
    case GitHubEvent::Tone::good:
        return SystemColor::green();
    case GitHubEvent::Tone::neutral:
        return SystemColor::gray();
    case GitHubEvent::Tone::warning:
        return SystemColor::orange();
    case GitHubEvent::Tone::bad:
        return SystemColor::red();
    }
    return SystemColor::gray();
}

// Good and neutral share the check mark, so only the colour from toneColor() tells them apart.
QString IndicatorView::toneSymbol(GitHubEvent::Tone tone)
{
    switch (tone) {
    case GitHubEvent::Tone::good:
    case GitHubEvent::Tone::neutral:
        return QStringLiteral("checkmark.circle.fill");
    case GitHubEvent::Tone::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case GitHubEvent::Tone::bad:
        return QStringLiteral("xmark.circle.fill");
    }
    return QStringLiteral("checkmark.circle.fill");
}

QString IndicatorView::countText() const
{
    // Asks whether the count would show if this view did, so the answer is right even before the
    // view is on screen.
    return m_count && m_count->isVisibleTo(this) ? m_count->text() : QString();
}

// Tells whether two indicators use the same widgets. Only ciRunning has two layouts, with and
// without a name, so the presence of its label matters but not its text.
bool IndicatorView::sameStructure(const NotchIndicator& a, const NotchIndicator& b) const
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == Kind::ciRunning)
        return a.label.has_value() == b.label.has_value();
    return true;
}

void IndicatorView::setIndicator(const NotchIndicator& indicator)
{
    // An equal indicator leaves the widgets and the help text untouched.
    if (indicator == m_indicator)
        return;
    if (!sameStructure(indicator, m_indicator)) {
        // Stored before build(), which reads the kind and payload from m_indicator.
        m_indicator = indicator;
        while (QLayoutItem* item = m_layout->takeAt(0)) {
            // A layout item does not own its widget, so both are deleted, the widget first because
            // it is reached through the item. Symbols and marks inside an icon container go with
            // it as its children.
            delete item->widget();
            delete item;
        }
        // Not every layout sets all of these, and applyInPlace() would otherwise write to deleted
        // widgets.
        m_icon = nullptr;
        m_count = m_name = m_plus = nullptr;
        build();
        return;
    }
    applyInPlace(indicator);
}

void IndicatorView::refreshMusic()
{
    if (!m_feed)
        return;
    // The cast chooses the case: it gives null for any other icon and for layouts that have no
    // m_icon, which are then left alone.
    if (auto* art = qobject_cast<Artwork*>(m_icon))
        art->setImage(m_feed->music().artwork);
    if (auto* bars = qobject_cast<EqualizerBars*>(m_icon))
        bars->setPlaying(m_feed->music().playing);
}

void IndicatorView::build()
{
    const NotchIndicator& i = m_indicator;
    const double h = m_notchHeight;
    QColor countColor = Qt::white;
    // Set again on each build, because an earlier layout with a name may have left it at 5.
    m_layout->setSpacing(4);
    // Cases that break set m_icon and share the icon and count code after the switch. Cases that
    // return have filled the row themselves and leave m_count null.
    switch (i.kind) {
    case Kind::needsYou:
        m_icon
            = new SymbolView(QStringLiteral("hand.raised.fill"), 13, SystemColor::orange(), Symbol::Weight::semibold);
        countColor = SystemColor::orange();
        break;
    case Kind::claude: {
        auto* spinner = new ClaudeSpinner(16);
        spinner->setBackdrop(Qt::black); // the closed notch's
        m_icon = spinner;
        countColor = ClaudeSpinner::orange();
        break;
    }
    case Kind::codex:
        m_icon = new PulsingBadge(AgentSession::Tool::codex, 15);
        break;
    case Kind::yourTurn:
        m_icon = new SymbolView(
            QStringLiteral("arrowshape.turn.up.left.fill"), 12, SystemColor::white(0.85), Symbol::Weight::semibold);
        break;
    case Kind::githubUnseen: {
        m_icon = new QWidget;
        auto* row = Stack::h(m_icon, 5);
        row->addWidget(new SymbolView(toneSymbol(i.tone), 13, toneColor(i.tone), Symbol::Weight::semibold));
        row->addWidget(hostMark());
        countColor = toneColor(i.tone);
        break;
    }
    case Kind::ciRunning:
        // Without a label the spinner and mark form one icon in a container, so the count follows
        // as for the other counted kinds.
        if (!i.label) {
            m_icon = new QWidget;
            auto* row = Stack::h(m_icon, 5);
            row->addWidget(closedNotchSpinner());
            row->addWidget(hostMark());
            countColor = PipelineSpinner::amber();
            break;
        }
        m_layout->setSpacing(5);
        m_layout->addWidget(closedNotchSpinner());
        m_layout->addWidget(hostMark());
        m_name = nameText(*i.label);
        m_layout->addWidget(m_name);
        // The name stands for one pipeline, so a count of 3 gives "+2". The text is made even for
        // a count of 1, where it stays hidden, so that a later rise needs no rebuild.
        m_plus = new Text(QStringLiteral("+%1").arg(i.count - 1));
        m_plus->setFont(Fonts::system(11, Fonts::Weight::bold, true));
        m_plus->setColor(PipelineSpinner::amber());
        m_plus->setFixedToNaturalSize(true);
        m_plus->setVisible(i.count >= 2);
        m_layout->addWidget(m_plus);
        setToolTip(helpText(i));
        return;
    case Kind::ciName:
        m_layout->setSpacing(5);
        m_layout->addWidget(hostMark());
        m_name = nameText(i.name);
        m_layout->addWidget(m_name);
        setToolTip(helpText(i));
        return;
    case Kind::artwork: {
        auto* art = new Artwork(m_feed ? m_feed->music().artwork : std::nullopt, 5);
        // A notch 32 high gives a square of 22, which leaves 5 above and below.
        art->setFixedSize(qRound(h - 10), qRound(h - 10));
        m_icon = art;
        m_layout->addWidget(art);
        setToolTip(QString());
        return;
    }
    case Kind::equalizer: {
        // Without a feed the bars start paused.
        auto* bars = new EqualizerBars(m_feed && m_feed->music().playing);
        // A height of 32 gives 18 × 16: four bars 3 wide with gaps of 2, and room for their
        // tallest height of 14.
        bars->setFixedSize(qRound(h - 14), qRound(h - 16));
        m_icon = bars;
        m_layout->addWidget(bars);
        setToolTip(QString());
        return;
    }
    }
    // The counted indicators: the icon, and the number from 2 on.
    m_layout->addWidget(m_icon);
    // Made for a count of 1 too, only hidden, so that applyInPlace() can bring it up without
    // restarting the icon's animation.
    m_count = new Text(QString::number(i.count));
    m_count->setFont(Fonts::system(12, Fonts::Weight::bold, true));
    m_count->setColor(countColor);
    m_count->setFixedToNaturalSize(true);
    m_count->setVisible(i.count >= 2);
    m_layout->addWidget(m_count);
    setToolTip(helpText(i));
}

// Expects an indicator with the same structure as the present one, which setIndicator() has
// checked. It changes texts, colours and visibility but creates nothing.
void IndicatorView::applyInPlace(const NotchIndicator& i)
{
    m_indicator = i;
    if (m_count) {
        m_count->setText(QString::number(i.count));
        m_count->setVisible(i.count >= 2);
    }
    // The tone can change while the kind stays, so symbol, its colour and the count's colour move
    // together. Here m_icon is a container, and the symbol is found among its children.
    if (i.kind == Kind::githubUnseen && m_icon) {
        if (auto* symbol = m_icon->findChild<SymbolView*>()) {
            symbol->setName(toneSymbol(i.tone));
            symbol->setColor(toneColor(i.tone));
        }
        if (m_count)
            m_count->setColor(toneColor(i.tone));
    }
    if (m_name)
        m_name->setText(i.kind == Kind::ciName ? i.name : i.label.value_or(QString()));
    if (m_plus) {
        // Same rule as in build(): going from 1 to 2 shows "+1", and back to 1 hides it.
        m_plus->setText(QStringLiteral("+%1").arg(i.count - 1));
        m_plus->setVisible(i.count >= 2);
    }
    setToolTip(helpText(i));
}

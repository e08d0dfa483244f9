/*
 * Turns a push into the widgets of one clickable row. PushRow::content first reduces the push to
 * plain texts and up to three runs, and build then lays out an OutcomeIcon, the texts, a
 * WorkflowChip per run and the age from that result. A newer push goes through setPush, which
 * recomputes the content and replaces the inner body while the button itself stays. The push must
 * hold at least one run, since the title, the repository line and the host mark are read from the
 * first.
 */
#include "pr_tabs/PushRow.h"

#include "github/GitHubActions.h"
#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/MinutesAgo.h"
#include "ui/Palette.h"
#include "ui/PipelineSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

OutcomeIcon::OutcomeIcon(Outcome outcome, double size, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_outcome(outcome)
{
    auto* box = Stack::h(this, 0);
    // A missing symbol is the signal for the spinner, so a new outcome without a symbol would show
    // as running.
    if (const auto s = symbol(outcome))
        box->addWidget(new SymbolView(s->first, size, s->second, Symbol::Weight::regular, this));
    else
        box->addWidget(new PipelineSpinner(size, this, clock));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::optional<std::pair<QString, QColor>> OutcomeIcon::symbol(Outcome outcome)
{
    switch (outcome) {
    case Outcome::running:
        return std::nullopt;
    case Outcome::passed:
        return std::pair(QStringLiteral("checkmark.circle.fill"), SystemColor::green());
    case Outcome::failed:
        return std::pair(QStringLiteral("xmark.circle.fill"), SystemColor::red());
    case Outcome::cancelled:
        return std::pair(QStringLiteral("minus.circle.fill"), SystemColor::gray());
    }
    // Reached only by a value outside the enum, which then shows the spinner; with no default case
    // the compiler can warn when an outcome is added.
    return std::nullopt;
}

namespace {

// A filled dot of a given diameter.
class PushRowDot final : public Fill
{
public:
    PushRowDot(const QColor& color, int diameter, QWidget* parent)
        : Fill(Fill::Shape::circle, color, parent)
    {
        setFixedSize(diameter, diameter);
    }
};

} // namespace

WorkflowChip::WorkflowChip(const GitHubRun& run, QWidget* parent, const Clock* clock)
    : QWidget(parent)
{
    QColor tint = color(run);
    // The capsule takes the run's own colour at 13 % opacity, so dot and background keep the same
    // hue.
    tint.setAlphaF(0.13f);
    auto* capsule = new Fill(Fill::Shape::capsule, tint, this);
    Stack::h(this, 0)->addWidget(capsule);
    auto* row = Stack::h(capsule, 3);
    Stack::pad(row, 6, 2, 6, 2);
    if (!run.isCompleted())
        row->addWidget(new PipelineSpinner(8, capsule, clock), 0, Qt::AlignVCenter);
    else
        row->addWidget(new PushRowDot(color(run), 5, capsule), 0, Qt::AlignVCenter);
    auto* name = new Text(run.workflow, capsule);
    name->setObjectName(QStringLiteral("workflow"));
    name->setFont(Fonts::system(9, Fonts::Weight::medium));
    name->setColor(SystemColor::secondary());
    name->setElideMode(Qt::ElideRight);
    // The name gets what is left of the 90-pixel chip after both side paddings, the gap and the
    // 8-pixel spinner: 90 - 6 - 6 - 3 - 8 = 67. The dot is 3 pixels narrower, so a finished chip
    // stays within the limit too.
    name->setMaximumTextWidth(90 - 6 - 6 - 3 - 8);
    name->setFixedToNaturalSize(true);
    row->addWidget(name, 0, Qt::AlignVCenter);
    setToolTip(run.workflow);
    setMaximumWidth(90);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The order matters: the conclusion counts only once the run is completed, so an unfinished run is
// amber whatever it holds. A completed run that neither failed nor succeeded ends up gray.
QColor WorkflowChip::color(const GitHubRun& run)
{
    if (!run.isCompleted())
        return Palette::amber();
    if (run.isFailure())
        return Palette::red();
    if (run.conclusion == GitHubRun::Conclusion::success)
        return Palette::green();
    return Palette::gray();
}

PushRow::Content PushRow::content(const GitHubPush& push, bool showActor)
{
    Content c;
    const GitHubRun& first = push.runs.first();
    // A run without a title falls back to its workflow name, so the row keeps a heading.
    c.title = first.title.isEmpty() ? first.workflow : first.title;
    QStringList parts {first.repoName(), first.branch};
    if (showActor)
        parts << first.actor;
    c.repoLine = parts.join(QStringLiteral(" · "));
    c.chips = push.runs.mid(0, 3);
    // Five runs give three chips and "+2"; two runs give 2 - 3 = -1, which is raised to 0 and
    // hides the counter.
    c.more = int(qMax<qsizetype>(0, push.runs.size() - 3));
    c.tooltip = GitHubTabLists::summary(push) + QStringLiteral(" · click to open on GitHub");
    return c;
}

PushRow::PushRow(
    const GitHubPush& push, bool showActor, std::function<void()> action, QWidget* parent, const Clock* clock)
    : PlainButton(parent)
    , m_push(push)
    , m_showActor(showActor)
    , m_content(content(push, showActor))
    , m_clock(clock)
{
    setShape(Fill::Shape::rounded);
    setCornerRadius(8);
    setHoverFill(Qt::transparent, SystemColor::white(0.08));
    setAction(std::move(action));
    // This outer layout lives as long as the row; build only puts a new body into it.
    Stack::v(this, 0);
    build();
}

void PushRow::setPush(const GitHubPush& push, bool showActor)
{
    // Equal input leaves the widgets alone, so frequent refreshes cost no rebuild.
    if (push == m_push && showActor == m_showActor)
        return;
    m_push = push;
    m_showActor = showActor;
    m_content = content(push, showActor);
    // Only the inside is made again: the row, its hover and an open menu stay.
    delete m_body;
    build();
}

void PushRow::build()
{
    setToolTip(m_content.tooltip);
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto* row = Stack::h(m_body, 10);
    Stack::pad(row, 8, 5, 8, 5);

    row->addWidget(new OutcomeIcon(m_push.outcome(), 16, m_body, m_clock), 0, Qt::AlignVCenter);

    auto* texts = new QWidget(m_body);
    auto* column = Stack::v(texts, 1);
    auto* title = new Text(m_content.title, texts);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Fonts::system(12, Fonts::Weight::semibold));
    column->addWidget(title);
    auto* repoLine = new QWidget(texts);
    auto* line = Stack::h(repoLine, 4);
    line->addWidget(new HostMark(m_push.runs.first().host, 10, SystemColor::tertiary(), repoLine), 0, Qt::AlignVCenter);
    auto* repo = new Text(m_content.repoLine, repoLine);
    repo->setObjectName(QStringLiteral("repo"));
    repo->setFont(Fonts::system(10));
    repo->setColor(SystemColor::tertiary());
    line->addWidget(repo, 1, Qt::AlignVCenter);
    column->addWidget(repoLine);
    row->addWidget(texts, 1, Qt::AlignVCenter);
    // Adds only what the row's own spacing lacks towards 8 pixels, and never a negative amount:
    // with a spacing of 10, 8 - 10 = -2 becomes 0.
    row->addSpacing(8 - row->spacing() > 0 ? 8 - row->spacing() : 0);

    auto* chips = new QWidget(m_body);
    auto* chipRow = Stack::h(chips, 4);
    for (const GitHubRun& run : m_content.chips)
        chipRow->addWidget(new WorkflowChip(run, chips, m_clock), 0, Qt::AlignVCenter);
    if (m_content.more > 0) {
        auto* more = Text::label(
            QStringLiteral("+%1").arg(m_content.more), 9, Fonts::Weight::medium, SystemColor::tertiary(), chips);
        more->setObjectName(QStringLiteral("more"));
        chipRow->addWidget(more, 0, Qt::AlignVCenter);
    }
    row->addWidget(chips, 0, Qt::AlignVCenter);

    auto* age = new MinutesAgo(m_push.created(), m_body, m_clock);
    age->setObjectName(QStringLiteral("age"));
    age->setFont(Fonts::system(9, Fonts::Weight::regular, true));
    age->setColor(SystemColor::tertiary());
    age->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the chips from shifting as the age text grows, and lines up the ages of
    // rows of equal width.
    age->setFixedWidth(28);
    row->addWidget(age, 0, Qt::AlignVCenter);
    // After setPush the row may already be on screen, and Qt does not show a child added to a
    // visible parent at once.
    m_body->show();
}

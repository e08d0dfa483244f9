/*
 * Shows a session's status as a small tinted capsule with an indicator and a short text. content()
 * maps the status, and for a working session the tool as well, to indicator, text and colours; the
 * constructor then builds the widgets from that result. A dot asks a function for its opacity at
 * each paint, which lets a pulsing and a still dot share one class.
 */
#include "agents_tab/StatusPill.h"

#include "ui/Animations.h"
#include "ui/ClaudeSpinner.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QPainter>

namespace {

class Dot final : public QWidget
{
public:
    Dot(QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(6, 6);
    }
    // Read anew at each paint, so an animated value needs no setter here. Fully opaque unless
    // replaced.
    std::function<double()> opacity = [] { return 1.0; };

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity());
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

} // namespace

StatusPill::Content StatusPill::content(AgentSession::Status status, std::optional<AgentSession::Tool> tool)
{
    switch (status) {
    case AgentSession::Status::working:
        // An absent tool does not equal claude, so a working session of unknown tool gets the
        // pulsing dot.
        return {tool == AgentSession::Tool::claude ? Indicator::spinner : Indicator::pulsingDot,
            QStringLiteral("Working"), Palette::green(), Palette::green()};
    case AgentSession::Status::waiting:
        return {Indicator::pulsingDot, QStringLiteral("Needs you"), Palette::orange(), Palette::orange()};
    case AgentSession::Status::yourTurn:
        return {Indicator::turnSymbol, QStringLiteral("Your turn"), Qt::white, Qt::white};
    case AgentSession::Status::idle:
        return {Indicator::stillDot, QStringLiteral("Idle"), SystemColor::secondary(), Palette::gray()};
    }
    // Reached only by a status that no case above names; the pill then gets default content.
    return {};
}

StatusPill::StatusPill(AgentSession::Status status, std::optional<AgentSession::Tool> tool, QWidget* parent)
    : QWidget(parent)
    , m_content(content(status, tool))
{
    // A minimum width gives short texts such as "Idle" the same room as longer ones.
    setMinimumWidth(84);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* outer = Stack::h(this, 0);
    Stack::addFlexible(outer);
    QColor capsuleFill = m_content.capsule;
    // The alpha is set on a copy: m_content.capsule keeps its full strength for the dot, which is
    // drawn in the same colour.
    capsuleFill.setAlphaF(0.13f);
    auto* capsule = new Fill(Fill::Shape::capsule, capsuleFill, this);
    outer->addWidget(capsule);
    auto* row = Stack::h(capsule, 5);
    Stack::pad(row, 8, 3, 8, 3);
    switch (m_content.indicator) {
    case Indicator::spinner:
        row->addWidget(new ClaudeSpinner(10, capsule), 0, Qt::AlignVCenter);
        break;
    case Indicator::turnSymbol:
        row->addWidget(new SymbolView(QStringLiteral("arrowshape.turn.up.left.fill"), 8, m_content.tint,
                           Symbol::Weight::bold, capsule),
            0, Qt::AlignVCenter);
        break;
    case Indicator::pulsingDot:
    case Indicator::stillDot: {
        auto* dot = new Dot(m_content.capsule, capsule);
        m_dot = dot;
        // m_breathing is set only for the pulsing dot, and dotOpacity() relies on that to tell the
        // two dots apart.
        if (m_content.indicator == Indicator::pulsingDot) {
            m_breathing = new Breathing(dot, 0.35, 800);
            // The function holds a plain pointer, so the Breathing object must exist for as long
            // as the dot can be painted.
            dot->opacity = [b = m_breathing] { return b->value(); };
        } else {
            dot->opacity = [] { return 0.6; };
        }
        row->addWidget(dot, 0, Qt::AlignVCenter);
        break;
    }
    }
    auto* text = new Text(m_content.text, capsule);
    text->setFont(Fonts::system(10, Fonts::Weight::semibold));
    text->setColor(m_content.tint);
    text->setFixedToNaturalSize(true);
    row->addWidget(text, 0, Qt::AlignVCenter);
}

// Mirrors what the dot paints with: the current animation value when pulsing, 0.6 when still, and
// 1.0 for pills with a spinner or symbol instead. The 0.6 repeats the constructor's number, so
// change both together.
double StatusPill::dotOpacity() const
{
    if (!m_dot)
        return 1.0;
    return m_breathing ? m_breathing->value() : 0.6;
}

/*
 * Turns a pending approval into a card and hands the user's choice back through a callback. The
 * static content() first reduces the approval to plain strings and an ordered button list, and the
 * constructor builds the widgets from that stored result. Pressing a button calls the callback
 * with its decision; the card neither closes itself nor changes the approval. After construction
 * only the queue count can change, through setQueued(), which keeps m_content and the label in
 * step.
 */
#include "agents_tab/ApprovalCard.h"

#include "agents_tab/CapsuleButton.h"
#include "agents_tab/Outline.h"
#include "platform/Words.h"
#include "sessions/AgentSession.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/SelectableText.h"
#include "ui/Stack.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QScrollArea>
#include <QScrollBar>

using Decision = AgentBridge::Decision;

namespace {

// Scrolls its text, as tall as the text up to a limit.
class SubjectScroll final : public QScrollArea
{
public:
    SubjectScroll(int limit, QWidget* parent)
        : QScrollArea(parent)
        , m_limit(limit)
    {
        // The fixed vertical policy makes layouts take the height from sizeHint() as it is,
        // neither stretching nor squeezing it.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Before the first layout the viewport may have no useful width, so 400 stands in until a
        // resize brings the real one.
        const int width = viewport()->width() > 1 ? viewport()->width() : 400;
        const int h = widget() ? widget()->heightForWidth(width) : 0;
        // At least 1, since heightForWidth() gives -1 for a widget without such a height. With a
        // limit of 64, text 30 high gives 30 and text 200 high gives 64, the rest being scrolled.
        return QSize(QScrollArea::sizeHint().width(), qMin(m_limit, qMax(h, 1)));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // A new width wraps the text differently, so the height is worked out again.
        // setFixedHeight() can cause another resize, but at an unchanged width the same height is
        // wanted and the comparison ends the round.
        const int wanted = sizeHint().height();
        if (wanted != height())
            setFixedHeight(wanted);
    }

private:
    int m_limit;
};

} // namespace

// Needs no widget, so the wording and the button order can be checked alone. A folder of /work/app
// with the detail "main" gives "app · main"; a count of 0 or less leaves `queued` unset.
ApprovalCard::Content ApprovalCard::content(const AgentBridge::Approval& approval, int queued)
{
    Content c;
    c.title = QStringLiteral("Claude wants to use ") + approval.tool;
    c.location = QFileInfo(approval.cwd).fileName();
    if (!approval.detail.isEmpty())
        c.location += QStringLiteral(" \u00b7 ") + approval.detail;
    if (queued > 0)
        c.queued = QStringLiteral("+%1 more").arg(queued);
    c.subject = approval.subject;
    c.buttons = {{QStringLiteral("Deny"), Decision::deny}, {QStringLiteral("Ask in Terminal"), Decision::terminal}};
    if (approval.canAlwaysAllow)
        c.buttons.append({QStringLiteral("Always Allow"), Decision::alwaysAllow});
    // Allow comes last whether or not Always Allow is offered; the constructor's spacer rule
    // relies on this order.
    c.buttons.append({QStringLiteral("Allow"), Decision::allow});
    return c;
}

ApprovalCard::ApprovalCard(const AgentBridge::Approval& approval, int queued, Decide decide, QWidget* parent)
    : QWidget(parent)
    , m_content(content(approval, queued))
{
    auto* outer = Stack::v(this, 0);
    QColor border = SystemColor::orange();
    border.setAlphaF(0.5f);
    auto* frame = new Outline(14, border, Qt::transparent, this);
    outer->addWidget(frame);
    auto* column = Stack::v(frame, 10);
    Stack::pad(column, 12, 12, 12, 12);

    auto* header = Stack::h(nullptr, 8);
    header->addWidget(new ToolBadge(AgentSession::Tool::claude, 20, frame), 0, Qt::AlignVCenter);
    auto* titles = Stack::v(nullptr, 0);
    auto* title = new Text(m_content.title, frame);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Fonts::system(13, Fonts::Weight::semibold));
    titles->addWidget(title);
    auto* location = new Text(m_content.location, frame);
    location->setObjectName(QStringLiteral("location"));
    location->setFont(Fonts::system(10));
    location->setColor(SystemColor::secondary());
    titles->addWidget(location);
    header->addLayout(titles, 1);
    // Made even when nothing is queued, only hidden, so setQueued() can show it later without
    // touching the layout.
    m_queued = new Text(m_content.queued.value_or(QString()), frame);
    m_queued->setObjectName(QStringLiteral("queued"));
    m_queued->setFont(Fonts::system(10, Fonts::Weight::medium));
    m_queued->setColor(SystemColor::secondary());
    m_queued->setFixedToNaturalSize(true);
    m_queued->setVisible(m_content.queued.has_value());
    header->addWidget(m_queued, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* box = new Fill(Fill::Shape::rounded, SystemColor::white(0.07), frame);
    box->setCornerRadius(8);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* boxLayout = Stack::v(box, 0);
    Stack::pad(boxLayout, 8, 8, 8, 8);
    auto* scroll = new SubjectScroll(64, box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both scroll bars stay hidden so that they take no width from the text; longer subjects still
    // scroll with the wheel.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* subject = new SelectableText(Qt::PlainText);
    subject->setObjectName(QStringLiteral("subject"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    subject->setFont(mono);
    // The limits apply to the displayed text alone; m_content keeps the subject in full.
    subject->setText(Words::shortened(m_content.subject, Text::pageCharacters, Text::pageLines));
    // The scroll area takes ownership here, which is why the subject was created without a parent.
    scroll->setWidget(subject);
    boxLayout->addWidget(scroll);
    column->addWidget(box);

    auto* buttons = Stack::h(nullptr, 8);
    for (const auto& [label, decision] : m_content.buttons) {
        // Exactly one spacer is added: before Always Allow when it is offered, otherwise before
        // Allow. Deny and Ask in Terminal thus stay left and the allowing choices right.
        if (decision == Decision::alwaysAllow || (decision == Decision::allow && !approval.canAlwaysAllow))
            Stack::addFlexible(buttons);
        const auto style
            = decision == Decision::allow ? CapsuleButton::Style::primary : CapsuleButton::Style::secondary;
        // Each button holds its own copy of the callback and its decision, as both the parameter
        // and the loop variable are gone by the time of a click.
        auto* b = new CapsuleButton(
            label, style, [decide, d = decision] { decide(d); }, frame);
        m_buttons << b;
        buttons->addWidget(b, 0, Qt::AlignVCenter);
    }
    column->addLayout(buttons);
    // The card keeps its own height; the tab's spare room stays below it.
    outer->addStretch(1);
}

// The text is built exactly as in content(), so an unchanged count compares equal and returns
// early.
void ApprovalCard::setQueued(int queued)
{
    const auto text = queued > 0 ? std::optional<QString>(QStringLiteral("+%1 more").arg(queued)) : std::nullopt;
    if (text == m_content.queued)
        return;
    m_content.queued = text;
    m_queued->setText(text.value_or(QString()));
    m_queued->setVisible(text.has_value());
}

// Matches the exact title; null when the card has no such button, as for "Always Allow" when it
// was not offered.
CapsuleButton* ApprovalCard::button(const QString& title) const
{
    for (CapsuleButton* b : m_buttons)
        if (b->title() == title)
            return b;
    return nullptr;
}

/*
 * Shows a list of questions one page at a time and hands the collected answers, or none, to the
 * answer callback. Clicks and typing change the state first, and the widgets then follow it. Small
 * changes go into the widgets in place, while a change of page, or the answer field coming or
 * going, rebuilds the whole body from the state. Picks and typed text are kept by page index, so
 * they survive both rebuilds and paging back. The focus of the answer field drives the editing
 * callback.
 */
#include "agents_tab/QuestionCard.h"

#include "agents_tab/CapsuleButton.h"
#include "agents_tab/Outline.h"
#include "platform/Words.h"
#include "sessions/AgentSession.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

using Item = AgentBridge::Question::Item;

namespace {

// One selectable row: a mark, the label and its description.
class OptionRow final : public PlainButton
{
public:
    OptionRow(const QString& label, const QString& detail, bool multi, bool selected, std::function<void()> action,
        QWidget* parent)
        : PlainButton(parent)
        , m_label(label)
        , m_multi(multi)
    {
        setObjectName(label);
        setShape(Fill::Shape::rounded);
        setCornerRadius(9);
        setAction(std::move(action));
        auto* row = Stack::h(this, 8);
        Stack::pad(row, 10, 6, 10, 6);
        // The fixed width keeps the texts of all rows in line, whichever mark is shown.
        auto* markBox = new QWidget(this);
        markBox->setFixedWidth(16);
        auto* markColumn = Stack::v(markBox, 0);
        Stack::pad(markColumn, 0, 1, 0, 0);
        // The name and colour given here are placeholders: setSelected at the end of the
        // constructor sets the real ones, so m_symbol must exist by then.
        m_symbol
            = new SymbolView(QStringLiteral("circle"), 12, SystemColor::secondary(), Symbol::Weight::regular, markBox);
        m_symbol->setObjectName(QStringLiteral("mark"));
        markColumn->addWidget(m_symbol, 0, Qt::AlignHCenter);
        markColumn->addStretch();
        row->addWidget(markBox, 0, Qt::AlignTop);
        auto* texts = Stack::v(nullptr, 1);
        auto* title = new Text(label, this);
        title->setFont(Fonts::system(12, Fonts::Weight::semibold));
        texts->addWidget(title);
        if (!detail.isEmpty()) {
            auto* d = new Text(detail, this);
            d->setFont(Fonts::system(10.5));
            d->setColor(SystemColor::secondary());
            d->setLineLimit(2);
            texts->addWidget(d);
        }
        row->addLayout(texts, 1);
        setSelected(selected);
    }

    const QString& label() const { return m_label; }

    // In place, so the list keeps its scroll position and the pointer's hover.
    void setSelected(bool selected)
    {
        // A selected row gets the same fill twice, so hovering does not change it; an unselected
        // one brightens from 0.05 to 0.09.
        if (selected)
            setHoverFill(SystemColor::white(0.14), SystemColor::white(0.14));
        else
            setHoverFill(SystemColor::white(0.05), SystemColor::white(0.09));
        // Squares stand for pages that allow several picks, circles for pages that allow one.
        m_mark = m_multi ? (selected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"))
                         : (selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"));
        m_symbol->setName(m_mark);
        m_symbol->setColor(selected ? SystemColor::orange() : SystemColor::secondary());
    }

    QString m_mark;

private:
    QString m_label;
    bool m_multi;
    SymbolView* m_symbol;
};

} // namespace

// Walks the options rather than the picked set, because a set has no order: the labels come out in
// the order shown, with the typed text last. With options A, B, C, picks C and A, and " x " typed,
// the answer is "A, C, x". An item with neither a pick nor typed text gets no entry at all.
QuestionCard::Answers QuestionCard::answers(
    const QList<Item>& items, const QHash<int, QSet<QString>>& picked, const QHash<int, QString>& other)
{
    Answers out;
    for (int i = 0; i < items.size(); ++i) {
        QStringList parts;
        const QSet<QString> chosen = picked.value(i);
        for (const auto& option : items[i].options)
            if (chosen.contains(option.label))
                parts << option.label;
        if (other.contains(i)) {
            const QString typed = other.value(i).trimmed();
            if (!typed.isEmpty())
                parts << typed;
        }
        if (!parts.isEmpty())
            out.insert(items[i].question, parts.join(QStringLiteral(", ")));
    }
    return out;
}

// On a multi-select page a click adds or removes the label and leaves the typed text alone. On a
// single-select page the label replaces the earlier pick, and the open field and its text are
// dropped, so a typed answer cannot be sent along with it. Clicking the picked label again keeps
// it picked.
void QuestionCard::State::toggle(const QList<Item>& items, const QString& label)
{
    if (page < 0 || page >= items.size())
        return;
    QSet<QString> s = picked.value(page);
    if (items[page].multiSelect) {
        if (s.contains(label))
            s.remove(label);
        else
            s.insert(label);
    } else {
        s = {label};
        typingOther.remove(page);
        other.remove(page);
    }
    picked.insert(page, s);
}

// Opening the field on a single-select page clears the pick, so the typed text becomes the sole
// answer; the primary button then stays inactive until something is typed. A multi-select page
// keeps its picks beside the text.
void QuestionCard::State::chooseOther(const QList<Item>& items)
{
    typingOther.insert(page);
    if (page >= 0 && page < items.size() && !items[page].multiSelect)
        picked.insert(page, {});
}

// One pick or some typed text that is not blank is enough; an open but empty field does not count.
bool QuestionCard::State::canContinue() const
{
    if (!picked.value(page).isEmpty())
        return true;
    return !Words::trimmedBlanks(other.value(page)).isEmpty();
}

// Returns the answers on the last page, otherwise moves on one page. An empty result means either
// that the page has no answer yet or that the page moved, so a caller who must know compares the
// page before and after. With three items, pages 0 and 1 move on and page 2 returns the answers.
std::optional<QuestionCard::Answers> QuestionCard::State::advance(const QList<Item>& items)
{
    if (!canContinue())
        return std::nullopt;
    if (page + 1 >= items.size())
        return answers(items, picked, other);
    ++page;
    return std::nullopt;
}

void QuestionCard::State::back()
{
    if (page > 0)
        --page;
}

// The frame stays for the life of the card; m_body inside it is what rebuild empties and fills, so
// it must exist before the first rebuild.
QuestionCard::QuestionCard(const AgentBridge::Question& question, int queued, Answer answer,
    std::function<void(bool)> onEditing, QWidget* parent)
    : QWidget(parent)
    , m_question(question)
    , m_queued(queued)
    , m_answer(std::move(answer))
    , m_onEditing(std::move(onEditing))
{
    auto* outer = Stack::v(this, 0);
    QColor border = SystemColor::orange();
    border.setAlphaF(0.5f);
    auto* frame = new Outline(14, border, Qt::transparent, this);
    outer->addWidget(frame);
    auto* frameLayout = Stack::v(frame, 0);
    Stack::pad(frameLayout, 12, 12, 12, 12);
    m_body = new QWidget(frame);
    frameLayout->addWidget(m_body);
    rebuild();
}

// An owner that was told editing began must also hear that it ended when the card goes away with
// the field still focused. The report is made even if the field never had focus.
QuestionCard::~QuestionCard()
{
    if (m_onEditing)
        m_onEditing(false);
}

// The count is stored as well as shown, because the next rebuild makes a new label from it.
void QuestionCard::setQueued(int queued)
{
    m_queued = queued;
    if (m_queuedText) {
        m_queuedText->setText(QStringLiteral("+%1 more").arg(queued));
        m_queuedText->setVisible(queued > 0);
    }
}

// Pages count from 0 but are shown from 1: page 1 of three items reads "2 of 3". A single question
// needs no counter.
QString QuestionCard::pageCounter() const
{
    if (m_question.items.size() < 2)
        return {};
    return QStringLiteral("%1 of %2").arg(m_state.page + 1).arg(m_question.items.size());
}

// Uses the same last-page test as State::advance, so the title matches what a press will do.
QString QuestionCard::primaryTitle() const
{
    return m_state.page + 1 >= m_question.items.size() ? QStringLiteral("Send") : QStringLiteral("Next");
}

// The typing flag can change here on a single-select page only, where a pick closes the answer
// field; that changes which widgets exist and so needs a rebuild.
void QuestionCard::clickOption(const QString& label)
{
    const bool wasTyping = m_state.typingOther.contains(m_state.page);
    m_state.toggle(m_question.items, label);
    if (wasTyping != m_state.typingOther.contains(m_state.page)) {
        rebuild(); // the answer field goes
        return;
    }
    // Updated in place: a rebuild would scroll the options back to the top.
    const QSet<QString> picked = m_state.picked.value(m_state.page);
    // The list is filled by makeOptions with OptionRow objects alone, which is what makes the
    // static_cast valid. The "Other…" row is not in it.
    for (const QPointer<QWidget>& widget : std::as_const(m_optionRows))
        if (auto* row = static_cast<OptionRow*>(widget.data()))
            row->setSelected(picked.contains(row->label()));
    if (m_primary)
        m_primary->setActive(m_state.canContinue());
}

void QuestionCard::clickOther()
{
    m_state.chooseOther(m_question.items);
    rebuild();
    // After this update, as the field exists only now.
    QTimer::singleShot(0, this, [this] {
        // Another rebuild may have removed the field before the timer fires, hence the check;
        // passing the card as context drops the call if the card is gone.
        if (m_field)
            m_field->setFocus(Qt::OtherFocusReason);
    });
}

// Does not rebuild, since that would replace the field while the user is typing in it.
void QuestionCard::typeOther(const QString& text)
{
    m_state.other.insert(m_state.page, text);
    if (m_primary)
        m_primary->setActive(m_state.canContinue());
}

void QuestionCard::clickPrimary()
{
    if (!m_state.canContinue())
        return;
    // The page is remembered because advance gives the same empty result for a move as for no
    // move.
    const int before = m_state.page;
    if (auto answers = m_state.advance(m_question.items)) {
        // The method returns right after the callback without touching the card's state again.
        if (m_answer)
            m_answer(*answers);
        return;
    }
    if (m_state.page != before)
        rebuild();
}

// The page's picks and text are still in the state, so the earlier page comes back as it was left.
void QuestionCard::clickBack()
{
    m_state.back();
    rebuild();
}

// An empty value through the same callback tells the owner that the question was not answered
// here.
void QuestionCard::clickTerminal()
{
    if (m_answer)
        m_answer(std::nullopt);
}

// Only watches: the events go on to the base class, so the field still handles its own focus.
bool QuestionCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn)
            setFocused(true);
        else if (event->type() == QEvent::FocusOut)
            setFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

// Reports changes only, so a rebuild and a focus event that both say "off" lead to one callback.
void QuestionCard::setFocused(bool on)
{
    if (on == m_focused)
        return;
    m_focused = on;
    if (m_onEditing)
        m_onEditing(on);
}

// Often runs from a click or key press on a widget that it is about to replace. The old widgets
// are therefore hidden at once but deleted later, when control is back in the event loop; deleting
// them directly would destroy the sender during its own signal or action.
void QuestionCard::rebuild()
{
    if (m_field) {
        // Losing the field is losing its focus.
        m_field->removeEventFilter(this);
        setFocused(false);
    }
    // A widget holds one layout at a time, so the old one must go before Stack::v puts a new one
    // on m_body. Deleting a layout leaves its widgets alive, which is why they are handled
    // separately.
    delete m_body->layout();
    for (QWidget* child : m_body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->deleteLater(), child->hide();
    m_field = nullptr;
    m_primary = nullptr;
    m_optionRows.clear();

    const int page = m_state.page;
    // value() gives a default item when the page is out of range, so an empty list of questions
    // yields an empty page instead of a bad index.
    const Item item = m_question.items.value(page);
    auto* column = Stack::v(m_body, 8);
    column->addLayout(makeHeader());
    column->addLayout(makeItemLine(item));
    // The stretch gives spare height to the options, which scroll, and not to the header or
    // footer.
    column->addWidget(makeOptions(item, page), 1);
    column->addLayout(makeFooter(page));
}

// Who asks, in which folder, and how many pages and questions are left.
QHBoxLayout* QuestionCard::makeHeader()
{
    auto* header = Stack::h(nullptr, 8);
    header->addWidget(new ToolBadge(AgentSession::Tool::claude, 18, m_body), 0, Qt::AlignVCenter);
    auto* asking = new Text(QStringLiteral("Claude is asking"), m_body);
    asking->setFont(Fonts::system(12, Fonts::Weight::semibold));
    asking->setFixedToNaturalSize(true);
    header->addWidget(asking, 0, Qt::AlignVCenter);
    // Shows the last part of the path: "/work/app" reads "app".
    auto* folder = new Text(QFileInfo(m_question.cwd).fileName(), m_body);
    folder->setObjectName(QStringLiteral("folder"));
    folder->setFont(Fonts::system(10));
    folder->setColor(SystemColor::secondary());
    header->addWidget(folder, 1, Qt::AlignVCenter);
    const auto small = [this](const QString& text, const char* name) {
        auto* t = new Text(text, m_body);
        t->setObjectName(QLatin1String(name));
        t->setFont(Fonts::system(10, Fonts::Weight::medium));
        t->setColor(SystemColor::secondary());
        t->setFixedToNaturalSize(true);
        return t;
    };
    if (!pageCounter().isEmpty())
        header->addWidget(small(pageCounter(), "counter"), 0, Qt::AlignVCenter);
    // Made even when nothing is queued, and then hidden, so that setQueued can show it later
    // without a rebuild.
    m_queuedText = small(QStringLiteral("+%1 more").arg(m_queued), "queued");
    m_queuedText->setVisible(m_queued > 0);
    header->addWidget(m_queuedText, 0, Qt::AlignVCenter);
    return header;
}

// The item's header chip and its question.
QHBoxLayout* QuestionCard::makeItemLine(const Item& item)
{
    auto* itemLine = Stack::h(nullptr, 6);
    if (!item.header.isEmpty()) {
        auto* chip = new Fill(
            Fill::Shape::capsule,
            [] {
                QColor c = Palette::orange();
                c.setAlphaF(0.13f);
                return c;
            }(),
            m_body);
        auto* chipRow = Stack::h(chip, 0);
        Stack::pad(chipRow, 6, 2, 6, 2);
        auto* chipText = new Text(item.header.toUpper(), chip);
        chipText->setObjectName(QStringLiteral("header"));
        chipText->setFont(Fonts::system(9, Fonts::Weight::bold));
        chipText->setColor(Palette::orange());
        chipText->setFixedToNaturalSize(true);
        chipRow->addWidget(chipText);
        itemLine->addWidget(chip, 0, Qt::AlignTop);
    }
    auto* questionText = new Text(item.question, m_body);
    questionText->setObjectName(QStringLiteral("question"));
    questionText->setFont(Fonts::system(13, Fonts::Weight::semibold));
    questionText->setLineLimit(2);
    itemLine->addWidget(questionText, 1);
    return itemLine;
}

// The page's options, then "Other…" or, once chosen, its field.
QWidget* QuestionCard::makeOptions(const Item& item, int page)
{
    auto* scroll = Stack::scrollArea(m_body);
    // Has no parent until setWidget below hands it to the scroll area, which then owns it.
    auto* options = new QWidget;
    auto* list = Stack::v(options, 3);
    const QSet<QString> picked = m_state.picked.value(page);
    for (const auto& option : item.options) {
        // The action holds its own copy of the label, because the item it comes from is a local of
        // rebuild and is gone by the time of a click.
        auto* row = new OptionRow(
            option.label, option.description, item.multiSelect, picked.contains(option.label),
            [this, label = option.label] { clickOption(label); }, options);
        m_optionRows << row;
        list->addWidget(row);
    }
    if (!m_state.typingOther.contains(page)) {
        // Never shown as selected: choosing it puts the field in its place.
        list->addWidget(new OptionRow(
            QStringLiteral("Other\u2026"), QString(), false, false, [this] { clickOther(); }, options));
    } else {
        list->addWidget(makeOtherField(options, page));
    }
    list->addStretch();
    scroll->setWidget(options);
    return scroll;
}

QWidget* QuestionCard::makeOtherField(QWidget* options, int page)
{
    auto* fieldBox = new Fill(Fill::Shape::rounded, SystemColor::white(0.10), options);
    fieldBox->setCornerRadius(9);
    auto* fieldRow = Stack::h(fieldBox, 8);
    Stack::pad(fieldRow, 10, 7, 10, 7);
    // Same width, left padding and gap as the mark in OptionRow, so the field starts where the
    // labels do: 10 + 16 + 8 = 34 from the edge.
    auto* pencilBox = new QWidget(fieldBox);
    pencilBox->setFixedWidth(16);
    auto* pencilLayout = Stack::h(pencilBox, 0);
    pencilLayout->addWidget(
        new SymbolView(QStringLiteral("pencil"), 11, SystemColor::secondary(), Symbol::Weight::regular, pencilBox), 0,
        Qt::AlignCenter);
    fieldRow->addWidget(pencilBox, 0, Qt::AlignVCenter);
    m_field = new QLineEdit(fieldBox);
    m_field->setObjectName(QStringLiteral("other"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Type your answer\u2026"));
    m_field->setFont(Fonts::system(12));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    // Brings back text typed before a rebuild or a change of page. It does not reach typeOther, as
    // textEdited reports the user's edits and not setText.
    m_field->setText(m_state.other.value(page));
    connect(m_field, &QLineEdit::textEdited, this, &QuestionCard::typeOther);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_state.canContinue())
            clickPrimary();
    });
    m_field->installEventFilter(this);
    fieldRow->addWidget(m_field, 1);
    return fieldBox;
}

// Back to the terminal, back a page, and on.
QHBoxLayout* QuestionCard::makeFooter(int page)
{
    auto* footer = Stack::h(nullptr, 8);
    footer->addWidget(new CapsuleButton(
        QStringLiteral("Answer in Terminal"), CapsuleButton::Style::secondary, [this] { clickTerminal(); }, m_body));
    Stack::addFlexible(footer);
    // The first page has nothing to go back to.
    if (page >= 1)
        footer->addWidget(new CapsuleButton(
            QStringLiteral("Back"), CapsuleButton::Style::secondary, [this] { clickBack(); }, m_body));
    m_primary = new CapsuleButton(
        primaryTitle(), CapsuleButton::Style::primary, [this] { clickPrimary(); }, m_body);
    // Set from the state at once, since a page reached again through Back may already have its
    // answer.
    m_primary->setActive(m_state.canContinue());
    footer->addWidget(m_primary);
    return footer;
}

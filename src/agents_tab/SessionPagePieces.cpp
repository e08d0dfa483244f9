/*
 * Builds the widgets of a session page: the request bubble, the tool step rows, the Markdown
 * reply, the raw terminal screen and three kinds of button. Constructors create the child widgets
 * once, and the later setters only refill them. The bubble and the reply pass their text through a
 * TextPages, which "Show more" advances, and one refill method then copies the current slice into
 * the label, so a change to the pages must be followed by that call. Step rows are fixed at
 * construction. The buttons keep no session state and report clicks through the callbacks they
 * were given.
 */
#include "agents_tab/SessionPagePieces.h"

#include "agents_tab/Outline.h"
#include "platform/Words.h"
#include "ui/Animations.h"
#include "ui/Controls.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/SelectableText.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

// The most lines of a terminal screen shown.
constexpr qsizetype kScreenLines = 500;

// The size is rounded to whole pixels and kept at 1 or more, since QFont does not accept a pixel
// size of zero or less.
QFont monospace(double size)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qMax(1, qRound(size)));
    return f;
}

// The match is exact and case-sensitive: "bash" does not match "Bash".
bool oneOf(const QString& tool, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (tool == QLatin1String(n))
            return true;
    return false;
}

} // namespace

// RequestBubble

RequestBubble::RequestBubble(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    // The fixed 60 pixels and the stretch push the bubble to the right, and even a long request
    // leaves that gap at the left.
    auto* row = Stack::h(this, 6);
    row->addSpacing(60);
    row->addStretch(1);
    auto* bubble = new Fill(Fill::Shape::rounded, SystemColor::white(0.14), this);
    m_bubble = bubble;
    bubble->setCornerRadius(12);
    auto* inner = Stack::v(bubble, 0);
    Stack::pad(inner, 10, 6, 10, 6);
    m_label = new Text(text, bubble);
    m_label->setObjectName(QStringLiteral("request"));
    m_label->setFont(Fonts::system(11.5));
    m_label->setColor(Qt::white);
    inner->addWidget(m_label);
    // A click on it shows the next slice and leaves the bubble expanded.
    m_more = new LinkButton(QStringLiteral("Show more"), bubble);
    // Moving the pages on changes nothing on screen by itself; apply() puts the new slice into the
    // label and hides the button after the last one.
    m_more->setAction([this] {
        m_pages.next();
        apply();
    });
    inner->addWidget(m_more, 0, Qt::AlignLeft);
    // Clicks on the bubble arrive through eventFilter(), which compares against m_bubble, so that
    // pointer is set before the filter goes in.
    bubble->installEventFilter(this);
    row->addWidget(bubble, 0);
    // The pages need their text before apply() asks them for a slice, and apply() also needs the
    // label and the button to exist.
    m_pages.setText(text);
    apply();
}

// The expanded state is kept: an open bubble stays open and shows the new request from its first
// slice.
void RequestBubble::setText(const QString& text)
{
    m_text = text;
    m_pages.setText(text);
    apply();
}

void RequestBubble::toggle()
{
    m_expanded = !m_expanded;
    // Each expanding starts from the request's first slice.
    m_pages.setText(m_text);
    apply();
}

bool RequestBubble::eventFilter(QObject* watched, QEvent* event)
{
    // The release toggles the bubble but is still passed on, so the bubble's own handling of the
    // event goes ahead.
    if (watched == m_bubble && event->type() == QEvent::MouseButtonRelease)
        toggle();
    return QWidget::eventFilter(watched, event);
}

void RequestBubble::apply()
{
    // Expanded, a slice: a page of a long request would take a while to lay out.
    m_label->setLineLimit(m_expanded ? 0 : 3);
    // Collapsed, the label holds the whole request and its limit of three lines does the cutting.
    // Expanded, the slice alone sets the length.
    m_label->setText(m_expanded ? m_pages.shown() : m_text);
    // A collapsed bubble hides the button even when more slices wait, because the first click on
    // the bubble has to expand it.
    m_more->setVisible(m_expanded && m_pages.hasMore());
}

// StepList

QString StepList::icon(const QString& tool)
{
    // The groups here and in verb() differ on purpose of display: "Write" shares the pencil with
    // "Edit" but has its own verb, and "ToolSearch" has a symbol but is shown under its own name.
    // A new tool name may need adding in both methods.
    if (oneOf(tool, {"Bash", "shell", "exec", "local_shell", "exec_command"}))
        return QStringLiteral("terminal");
    if (oneOf(tool, {"Edit", "MultiEdit", "Write", "NotebookEdit", "apply_patch"}))
        return QStringLiteral("pencil");
    if (tool == QLatin1String("Read"))
        return QStringLiteral("doc.text");
    if (oneOf(tool, {"Grep", "Glob", "ToolSearch"}))
        return QStringLiteral("magnifyingglass");
    if (oneOf(tool, {"WebFetch", "WebSearch"}))
        return QStringLiteral("globe");
    if (oneOf(tool, {"Agent", "Task"}))
        return QStringLiteral("person.2");
    // Tools that match no group, including those with an "mcp__" prefix, get the gear.
    return QStringLiteral("gearshape");
}

QString StepList::verb(const QString& tool)
{
    if (oneOf(tool, {"Bash", "shell", "exec", "local_shell", "exec_command"}))
        return QStringLiteral("Ran");
    if (oneOf(tool, {"Edit", "MultiEdit", "NotebookEdit", "apply_patch"}))
        return QStringLiteral("Edited");
    if (tool == QLatin1String("Write"))
        return QStringLiteral("Wrote");
    if (tool == QLatin1String("Read"))
        return QStringLiteral("Read");
    if (oneOf(tool, {"Grep", "Glob"}))
        return QStringLiteral("Searched");
    if (tool == QLatin1String("WebFetch"))
        return QStringLiteral("Fetched");
    if (tool == QLatin1String("WebSearch"))
        return QStringLiteral("Searched the web");
    if (oneOf(tool, {"Agent", "Task"}))
        return QStringLiteral("Delegated");
    // The last part of the name is shown: "mcp__files__read_text" splits into "mcp", "files" and
    // "read_text", giving "read_text". Single underscores stay, as the separator is a double one.
    if (tool.startsWith(QLatin1String("mcp__"))) {
        const QStringList parts = tool.split(QStringLiteral("__"), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            return parts.last();
    }
    // An unknown tool is shown under its raw name, so a step is not lost for want of a verb.
    return tool;
}

QString StepList::hiddenLine(int hidden)
{
    if (hidden < 1)
        return {};
    // For 3 the result is "3 earlier steps"; for 1 the second argument is empty and the "s" drops
    // out.
    return QStringLiteral("%1 earlier step%2").arg(hidden).arg(hidden == 1 ? QString() : QStringLiteral("s"));
}

// Rows follow the order of the given list, below the line that counts the hidden steps. That line
// is left out entirely when hidden is below 1, so it takes no space.
StepList::StepList(const QList<SessionTimeline::Step>& steps, int hidden, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 3);
    if (hidden >= 1) {
        auto* line = new Text(hiddenLine(hidden), this);
        line->setObjectName(QStringLiteral("hidden"));
        line->setFont(Fonts::system(10));
        line->setColor(SystemColor::tertiary());
        auto* indent = Stack::h(nullptr, 0);
        // 20 is the icon box's 14 plus the row spacing of 6, which lines the count up with the
        // verbs below. Change these numbers together.
        indent->addSpacing(20);
        indent->addWidget(line, 1);
        column->addLayout(indent);
    }
    for (const SessionTimeline::Step& step : steps) {
        auto* rowWidget = new QWidget(this);
        rowWidget->setObjectName(step.id);
        auto* row = Stack::h(rowWidget, 6);
        auto* iconBox = new QWidget(rowWidget);
        // Symbols differ in width; a fixed box keeps the verbs in one column.
        iconBox->setFixedWidth(14);
        auto* iconLayout = Stack::h(iconBox, 0);
        iconLayout->addWidget(
            new SymbolView(icon(step.tool), 9, SystemColor::secondary(), Symbol::Weight::semibold, iconBox), 0,
            Qt::AlignCenter);
        row->addWidget(iconBox, 0, Qt::AlignVCenter);
        auto* v = new Text(verb(step.tool), rowWidget);
        v->setObjectName(QStringLiteral("verb"));
        v->setFont(Fonts::system(10.5, Fonts::Weight::medium));
        v->setColor(SystemColor::secondary());
        // The verb keeps its full width and the detail gets the rest of the row. When space is
        // short the detail loses its middle, so both the start and the file name of a long path
        // stay readable.
        v->setFixedToNaturalSize(true);
        row->addWidget(v, 0, Qt::AlignVCenter);
        auto* d = new Text(step.detail, rowWidget);
        d->setObjectName(QStringLiteral("detail"));
        d->setFont(monospace(10));
        d->setColor(SystemColor::tertiary());
        d->setElideMode(Qt::ElideMiddle);
        row->addWidget(d, 1, Qt::AlignVCenter);
        column->addWidget(rowWidget);
    }
}

// ReplyText

QString ReplyText::rewriteBlocks(const QString& text)
{
    // Whitespace must follow one to six "#" signs at the line start: "## Plan" becomes "**Plan**",
    // while "#tag" stays as it is.
    static const QRegularExpression heading(QStringLiteral(R"(^#{1,6}\s+)"));
    static const QRegularExpression bullet(QStringLiteral(R"(^(\s*)[-*]\s+)"));
    static const QRegularExpression marker(QStringLiteral(R"([-*]\s+)"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        const auto h = heading.match(line);
        if (h.hasMatch())
            line = QStringLiteral("**") + line.mid(h.capturedLength()) + QStringLiteral("**");
        // A line just rewritten as a heading cannot match here: it starts with two stars, and the
        // pattern wants whitespace after the first.
        const auto b = bullet.match(line);
        if (b.hasMatch()) {
            // Only the matched start of the line is changed, so indentation and later dashes
            // survive: "  - a - b" becomes "  • a - b".
            QString matched = b.captured(0);
            matched.replace(marker, QStringLiteral("\u2022 "));
            line = matched + line.mid(b.capturedLength());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The block rewrite has to come first, because the bold marks it puts around headings are turned
// into runs by the inline parser.
QList<InlineMarkdown::Run> ReplyText::render(const QString& text)
{
    return InlineMarkdown::parse(rewriteBlocks(text));
}

ReplyText::ReplyText(const QString& text, std::function<void(const QUrl&)> open, QWidget* parent)
    : QWidget(parent)
{
    auto* column = Stack::v(this, 0);
    m_label = new SelectableText(Qt::RichText, this);
    m_label->setObjectName(QStringLiteral("reply"));
    m_label->setFont(Fonts::system(11.5));
    m_label->setColor(QColor(255, 255, 255, 235));
    // The link is tested before the callback sees it. Without a callback, or with a link that
    // fails the test, the click does nothing.
    connect(m_label, &SelectableText::linkActivated, this, [open = std::move(open)](const QString& link) {
        const QUrl url(link);
        if (open && InlineMarkdown::isOpenable(url))
            open(url);
    });
    column->addWidget(m_label);
    m_more = new LinkButton(QStringLiteral("Show more"), this);
    m_more->setAction([this] {
        m_pages.next();
        showSlice();
        // The page shows the new slice from its start, once laid out.
        QTimer::singleShot(0, this, [this] {
            // Climbs to the nearest enclosing scroll area and sets its bar to the label's top,
            // measured in the scrolled widget's coordinates. With no scroll area above, nothing
            // moves. The timer is tied to this widget, so the call is dropped if the widget is
            // destroyed first.
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(w); scroll && scroll->widget()) {
                    scroll->verticalScrollBar()->setValue(m_label->mapTo(scroll->widget(), QPoint(0, 0)).y());
                    return;
                }
        });
    });
    column->addWidget(m_more, 0, Qt::AlignLeft);
    setText(text);
}

// Paging starts over with each new text, so a reader who had moved on to a later slice returns to
// the first.
void ReplyText::setText(const QString& text)
{
    m_pages.setText(text);
    showSlice();
}

void ReplyText::showSlice()
{
    // A pasted log as the reply: a slice, cut before the Markdown and the layout,
    // with its marks bounded as well.
    const QString slice = Words::shortened(m_pages.shown(), TextPages::sliceCharacters + 2, TextPages::sliceLines + 1);
    // The label was created for rich text, so the rendered runs go in as HTML.
    m_label->setText(InlineMarkdown::toHtml(render(slice)));
    m_more->setVisible(m_pages.hasMore());
}

// TerminalScreen

TerminalScreen::TerminalScreen(const std::optional<OrcaTerminal::Screen>& screen, QWidget* parent)
    : QWidget(parent)
{
    // The spinner and the scroll area share one frame, and setScreen() shows exactly one of them
    // at a time.
    auto* outer = Stack::v(this, 0);
    auto* frame = new Outline(10, SystemColor::white(0.08), QColor::fromRgbF(0.06f, 0.06f, 0.06f), this);
    outer->addWidget(frame);
    auto* inner = Stack::v(frame, 0);
    m_spinner = new QWidget(frame);
    auto* spinnerLayout = Stack::v(m_spinner, 0);
    spinnerLayout->addWidget(new ProgressSpinner(16, m_spinner), 0, Qt::AlignCenter);
    inner->addWidget(m_spinner, 1);
    m_scroll = new QScrollArea(frame);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Without this the scroll area and its viewport would paint their own background over the
    // frame's dark fill.
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("screen"));
    // Terminal output may hold text that looks like tags. Plain text shows it literally, where
    // QLabel's default would guess the format.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setFont(monospace(9));
    m_text->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 217); background: transparent; padding: 8px;"));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The scroll area takes ownership of the label, which is why it was made without a parent.
    m_scroll->setWidget(m_text);
    inner->addWidget(m_scroll, 1);
    // Comes last because setScreen() writes to the spinner, the scroll area and the label.
    setScreen(screen);
}

void TerminalScreen::setScreen(const std::optional<OrcaTerminal::Screen>& screen)
{
    // The same screen again keeps the reader's scroll position and selection.
    if (screen == m_screen && m_shownOnce)
        return;
    // m_screen starts empty, so a first call without a screen would look like a repeat and return
    // before the spinner and the scroll area were set. The flag lets that first call through.
    m_shownOnce = true;
    m_screen = screen;
    m_spinner->setVisible(!screen.has_value());
    m_scroll->setVisible(screen.has_value());
    if (!screen)
        return;
    // The screen's bottom, each line cut to what a pane can hold.
    QStringList shown;
    // Takes the last 500 lines: with 620 the loop runs from 120 to 619, and with 80 the negative
    // start is raised to 0.
    for (qsizetype i = qMax<qsizetype>(0, screen->lines.size() - kScreenLines); i < screen->lines.size(); ++i)
        shown.append(Words::shortened(screen->lines[i], Text::lineCharacters, 1));
    m_text->setText(shown.join(QLatin1Char('\n')));
    // After layout has sized the new text.
    QTimer::singleShot(0, m_scroll,
        [scroll = m_scroll] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
}

// A screen with no lines still counts as a screen; only a missing one shows the spinner.
bool TerminalScreen::showsSpinner() const
{
    return !m_screen.has_value();
}

// Returns the label's text even while the spinner covers for a missing screen, so it can be that
// of the previous screen.
QString TerminalScreen::shownText() const
{
    return m_text->text();
}

// IconToggle

IconToggle::IconToggle(const QString& systemImage, bool isOn, std::function<void(bool)> onChange, QWidget* parent)
    : PlainButton(parent)
    , m_on(isOn)
{
    setShape(Fill::Shape::circle);
    setFixedSize(24, 24);
    auto* layout = Stack::h(this, 0);
    layout->addWidget(new SymbolView(systemImage, 11, Qt::white, Symbol::Weight::semibold, this), 0, Qt::AlignCenter);
    // A click does not change m_on. It asks for the opposite state, and the look changes only once
    // setOn() is called; until then, further clicks ask for the same state again.
    setAction([this, onChange = std::move(onChange)] {
        if (onChange)
            onChange(!m_on);
    });
    connect(this, &PlainButton::hoveringChanged, this, [this] { refill(); });
    refill();
}

// Does not call onChange, so the owner can set the state from inside that callback without a loop.
void IconToggle::setOn(bool on)
{
    m_on = on;
    refill();
}

double IconToggle::fillOpacity(bool on, bool hovering)
{
    if (on)
        return 0.25;
    return hovering ? 0.15 : 0.08;
}

void IconToggle::refill()
{
    setColor(SystemColor::white(fillOpacity(m_on, isHovering())));
}

// GoToButton

GoToButton::GoToButton(const QString& title, std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
{
    // The title doubles as the object name, so a changed title also changes what a lookup by name
    // must use.
    setObjectName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setHoverFill(SystemColor::white(0.9), SystemColor::white(1.0));
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 10, 5, 10, 5);
    auto* text = new Text(title, this);
    text->setFont(Fonts::system(11, Fonts::Weight::semibold));
    text->setColor(Qt::black);
    text->setFixedToNaturalSize(true);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 11, Qt::black, Symbol::Weight::semibold, this), 0,
        Qt::AlignVCenter);
    setAction(std::move(action));
}

// EndButton

EndButton::EndButton(const QString& title, std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
{
    setObjectName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = Stack::h(this, 0);
    Stack::pad(row, 10, 5, 10, 5);
    m_text = new Text(title, this);
    m_text->setFont(Fonts::system(11, Fonts::Weight::semibold));
    m_text->setFixedToNaturalSize(true);
    row->addWidget(m_text);
    setAction(std::move(action));
    // Colours the label, which is a widget of its own, and then asks for a repaint, because
    // paintEvent() reads the hover state for the outline.
    const auto tint = [this](bool hovering) {
        QColor c = SystemColor::red();
        c.setAlphaF(hovering ? 1.0f : 0.85f);
        m_text->setColor(c);
        update();
    };
    connect(this, &PlainButton::hoveringChanged, this, tint);
    // No hover change has been signalled yet, so the resting colour is set by hand.
    tint(false);
}

// The base class's painting is not called, so the button has an outline and no fill.
void EndButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = SystemColor::red();
    c.setAlphaF(isHovering() ? 0.9f : 0.5f);
    p.setPen(QPen(c, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside the widget. At a height of 24 the path is 23 high and the radius 11.5, which makes
    // the ends half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

/*
 * Builds the line below the tab and the card that offers AI briefs. The footer makes all its parts
 * once, and refresh() then only shows or hides them according to the bridge's error, its installed
 * state and whether Claude Code was found. Both the connect and the retry button call the bridge
 * and change nothing here themselves; the footer follows when the bridge signals a new hook state.
 * The card passes a yes or no to its callback and leaves its own removal to its owner.
 */
#include "agents_tab/AgentsFooter.h"

#include "agents/AgentBridge.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

AgentsFooter::HookState AgentsFooter::hookState(const std::optional<QString>& error, bool isInstalled)
{
    // An error outranks the installed state, so hooks that are in place but report a problem show
    // the problem and not a quiet footer.
    if (error)
        return HookState::error;
    return isInstalled ? HookState::connected : HookState::disconnected;
}

AgentsFooter::AgentsFooter(
    AgentBridge& bridge, std::function<bool()> claudeInstalled, std::function<void()> onNewAgent, QWidget* parent)
    : QWidget(parent)
    , m_bridge(bridge)
    , m_claudeInstalled(std::move(claudeInstalled))
{
    auto* row = Stack::h(this, 10);
    Stack::addFlexible(row);

    m_newAgent = new PlainButton(this);
    m_newAgent->setObjectName(QStringLiteral("New agent"));
    m_newAgent->setHoverFill(SystemColor::white(0.12), SystemColor::white(0.22));
    m_newAgent->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* inner = Stack::h(m_newAgent, 3);
    Stack::pad(inner, 8, 3, 8, 3);
    inner->addWidget(new SymbolView(QStringLiteral("plus"), 10, Qt::white, Symbol::Weight::semibold, m_newAgent), 0,
        Qt::AlignVCenter);
    inner->addWidget(Text::label(QStringLiteral("New agent"), 10, Fonts::Weight::semibold, Qt::white, m_newAgent), 0,
        Qt::AlignVCenter);
    // Runs whatever the owner passed in; the footer keeps no copy and never learns whether a
    // composer opened.
    m_newAgent->setAction(std::move(onNewAgent));
    row->addWidget(m_newAgent, 0, Qt::AlignVCenter);

    m_connect = new PlainButton(this);
    m_connect->setObjectName(QStringLiteral("Connect Claude for approvals"));
    m_connect->setToolTip(QStringLiteral("Adds Quorbel's command hooks to each Claude Code profile's settings.json"));
    m_connect->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* connectRow = Stack::h(m_connect, 0);
    // Room for the focus ring around the words.
    Stack::pad(connectRow, 3, 1, 3, 1);
    connectRow->addWidget(Text::label(
        QStringLiteral("Connect Claude for approvals"), 10, Fonts::Weight::medium, SystemColor::orange(), m_connect));
    // The button is a child of the footer, so the captured pointer holds for as long as it can be
    // clicked.
    m_connect->setAction([this] { m_bridge.connect(); });
    row->addWidget(m_connect, 0, Qt::AlignVCenter);

    m_error = new QWidget(this);
    auto* errorRow = Stack::h(m_error, 4);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10, SystemColor::orange(),
                            Symbol::Weight::regular, m_error),
        0, Qt::AlignVCenter);
    // Starts empty; refresh() fills it before there is an error to read.
    m_errorText = Text::label(QString(), 10, Fonts::Weight::medium, SystemColor::orange(), m_error);
    // The label may be narrower than its words, which is what lets a long reason wrap within the
    // two lines set below.
    m_errorText->setFixedToNaturalSize(false);
    // The reason ends with what to do: wrapped onto a second line rather than cut.
    m_errorText->setLineLimit(2);
    m_errorText->setObjectName(QStringLiteral("error"));
    errorRow->addWidget(m_errorText, 1, Qt::AlignVCenter);
    row->addWidget(m_error, 0, Qt::AlignVCenter);

    m_retry = new PlainButton(this);
    m_retry->setObjectName(QStringLiteral("Try again"));
    m_retry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* retryRow = Stack::h(m_retry, 0);
    Stack::pad(retryRow, 3, 1, 3, 1);
    retryRow->addWidget(Text::label(QStringLiteral("Try again"), 10, Fonts::Weight::medium, Palette::blue(), m_retry));
    // The same call as the first button: trying again has no path of its own, and its outcome
    // shows up through refresh() too.
    m_retry->setAction([this] { m_bridge.connect(); });
    row->addWidget(m_retry, 0, Qt::AlignVCenter);

    connect(&m_bridge, &AgentBridge::hookStateChanged, this, &AgentsFooter::refresh);
    // Comes last because refresh() uses the connect, error and retry parts made above. It also
    // sets the first state, as the signal reports only later changes.
    refresh();
}

void AgentsFooter::refresh()
{
    // Example: an error with hooks missing, Claude Code found and a socket path set shows the
    // reason and the retry button. The same error with hooks installed shows the reason alone.
    // Without an error, missing hooks show the connect button, and installed ones leave only the
    // new-agent button.
    const HookState state = hookState(m_bridge.error(), m_bridge.isInstalled());
    // The order from here on matters. The retry button is shown first, then takes the focus, and
    // only then is the connect button hidden: hiding a widget takes its focus away, so a later
    // hasFocus() test would fail and the keyboard would land elsewhere.
    m_error->setVisible(state == HookState::error);
    // The reason stays until a connect works, with the way to try again beside
    // it (none while the hook server has no socket to name).
    m_retry->setVisible(state == HookState::error && !m_bridge.isInstalled() && m_claudeInstalled()
        && !m_bridge.endpoint().socketPath.isEmpty());
    // A connect pressed by keyboard that failed leaves the keyboard on the retry.
    if (m_connect->hasFocus() && m_retry->isVisible())
        m_retry->setFocus(Qt::TabFocusReason);
    // Without Claude Code there is nothing to connect: a click would only make its folders.
    m_connect->setVisible(state == HookState::disconnected && m_claudeInstalled());
    // In the other states the old text stays in the label, which is hidden with its box.
    if (state == HookState::error) {
        m_errorText->setText(*m_bridge.error());
        // The label stops after two lines, so the tooltip carries the whole reason.
        m_error->setToolTip(*m_bridge.error());
    }
}

BriefsOffer::BriefsOffer(std::function<void(bool on)> answer, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = Stack::v(this, 0);
    Stack::pad(outer, 0, 0, 0, 4);
    auto* card = new Fill(Fill::Shape::rounded, SystemColor::white(0.07), this);
    card->setCornerRadius(10);
    outer->addWidget(card);
    auto* row = Stack::h(card, 10);
    Stack::pad(row, 10, 10, 10, 10);
    auto* starBox = new QWidget(card);
    starBox->setFixedWidth(22);
    auto* starLayout = Stack::v(starBox, 0);
    starLayout->addWidget(new SymbolView(QStringLiteral("sparkles"), 14, QColor::fromRgbF(1.0f, 0.84f, 0.04f),
                              Symbol::Weight::regular, starBox),
        0, Qt::AlignHCenter);
    starLayout->addStretch();
    row->addWidget(starBox, 0, Qt::AlignTop);

    // Made without a parent, as is the button row below; addLayout() takes each one over. The
    // widgets inside therefore name the card as their parent themselves.
    auto* column = Stack::v(nullptr, 3);
    auto* title = new Text(QStringLiteral("See what each agent is working on"), card);
    title->setFont(Fonts::system(12, Fonts::Weight::semibold));
    column->addWidget(title);
    auto* detail = new Text(QStringLiteral("A one-line brief per session, written by Claude Haiku on your own account. "
                                           "A few short calls an hour per busy session."),
        card);
    detail->setFont(Fonts::system(10.5));
    detail->setColor(SystemColor::secondary());
    detail->setLineLimit(0);
    column->addWidget(detail);
    column->addSpacing(3);
    auto* buttons = Stack::h(nullptr, 8);
    // Makes both buttons. The prominent one gets a blue fill and 8 of side padding; the other has
    // no fill set and just 2, so it reads as plain text. The text doubles as the object name, so
    // changing the wording also changes the name the button is found by.
    const auto make = [card](const QString& text, bool prominent) {
        auto* b = new PlainButton(card);
        b->setObjectName(text);
        b->setShape(Fill::Shape::rounded);
        b->setCornerRadius(5);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (prominent)
            b->setHoverFill(QColor(10, 132, 255), QColor(40, 150, 255));
        auto* l = Stack::h(b, 0);
        Stack::pad(l, prominent ? 8 : 2, 2, prominent ? 8 : 2, 2);
        auto* t = new Text(text, b);
        t->setFont(Fonts::system(11, Fonts::Weight::medium));
        t->setColor(prominent ? QColor(Qt::white) : SystemColor::secondary());
        t->setFixedToNaturalSize(true);
        l->addWidget(t);
        return b;
    };
    m_turnOn = make(QStringLiteral("Turn on"), true);
    // Each button holds its own copy of the callback, which outlives the constructor's argument.
    // Neither hides the card: AgentsView removes it once the settings say that a choice was made.
    m_turnOn->setAction([answer] { answer(true); });
    m_noThanks = make(QStringLiteral("No thanks"), false);
    m_noThanks->setAction([answer] { answer(false); });
    buttons->addWidget(m_turnOn);
    buttons->addWidget(m_noThanks);
    buttons->addStretch();
    column->addLayout(buttons);
    row->addLayout(column, 1);
}

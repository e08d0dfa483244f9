/*
 * Shows a question over its parent and reports the answer through two callbacks. The constructor
 * builds the card once from a copy of the pull request, and resizeEvent() sizes and centres it
 * whenever the layer changes size. The cancel button, a left click on the dimmed area and Escape
 * all end in m_cancel, while the confirm button ends in m_merge. The alert neither merges nor
 * hides itself; that is left to the callbacks.
 */
#include "pr_tabs/MergeAlert.h"

#include "pr_tabs/MergeButton.h"
#include "pr_tabs/PullRequestRow.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The card: a rounded fill of white level 0.12 with a faint outline; clicks on
// it stay on it.
class MergeAlertCard final : public Fill
{
public:
    explicit MergeAlertCard(QWidget* parent)
        : Fill(Fill::Shape::rounded, QColor::fromRgbF(0.12f, 0.12f, 0.12f), parent)
    {
        setCornerRadius(12);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints the fill first, so the outline drawn afterwards stays visible on
        // top of it.
        Fill::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(SystemColor::white(0.1), 1));
        // The half-pixel inset puts the centre of the 1-wide pen on pixel centres, so the line
        // isn't cut off at the widget's edge. The radius has to match the corner radius set in the
        // constructor.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    // QWidget ignores mouse presses by default, and an ignored press travels up to the parent.
    // There MergeAlert::mousePressEvent would take a click on the card's text as a cancel.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

// authorName() drops a leading "app/", so the login "app/helper" gives "Merge helper's pull
// request?".
QString MergeAlert::title(const PullRequest& pr)
{
    return QStringLiteral("Merge ") + PullRequestRowLayout::authorName(pr.author) + QStringLiteral("'s pull request?");
}

QString MergeAlert::explanation(const PullRequest& pr)
{
    return QStringLiteral("It isn't yours. ") + MergeButton::methodWords(pr.mergeMethod)
        + QStringLiteral(" merges it on GitHub for everyone, so make sure ")
        + PullRequestRowLayout::authorName(pr.author) + QStringLiteral(" expects it.");
}

// For the method SQUASH this gives "Squash and merge" when the pull request can merge now, and
// "Squash and merge when green" when it can't.
QString MergeAlert::mergeTitle(const PullRequest& pr)
{
    return MergeButton::methodWords(pr.mergeMethod) + (pr.canMerge() ? QString() : QStringLiteral(" when green"));
}

// Both callbacks must be callable, since the handlers invoke them without a test and an empty
// std::function throws. There is no setter for the pull request, so another one needs a new alert.
MergeAlert::MergeAlert(
    const PullRequest& pr, std::function<void()> cancel, std::function<void()> merge, QWidget* parent)
    : QWidget(parent)
    , m_pr(pr)
    , m_cancel(std::move(cancel))
    , m_merge(std::move(merge))
{
    setObjectName(QStringLiteral("mergeAlert"));
    // keyPressEvent() sees Escape just while the alert or a child that passes the key on has the
    // focus. The constructor makes the alert focusable but doesn't take the focus.
    setFocusPolicy(Qt::StrongFocus);
    // The card is placed by hand (resizeEvent): centred, at most 420 wide, as
    // high as its wrapped explanation needs.
    m_card = new MergeAlertCard(this);

    auto* column = Stack::v(m_card, 8);
    Stack::pad(column, 14, 14, 14, 14);

    auto* titleLine = new QWidget(m_card);
    auto* titleRow = Stack::h(titleLine, 8);
    titleRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, Palette::orange(),
                            Symbol::Weight::regular, titleLine),
        0, Qt::AlignVCenter);
    auto* titleText = new Text(title(pr), titleLine);
    titleText->setObjectName(QStringLiteral("title"));
    titleText->setFont(Fonts::system(13, Fonts::Weight::semibold));
    titleRow->addWidget(titleText, 1, Qt::AlignVCenter);
    column->addWidget(titleLine);

    auto* identity = new QWidget(m_card);
    auto* identityRow = Stack::h(identity, 4);
    identityRow->addWidget(Text::label(QStringLiteral("#") + QString::number(pr.number), 11, Fonts::Weight::medium,
                               SystemColor::secondary(), identity),
        0, Qt::AlignVCenter);
    auto* prTitle = new Text(pr.title, identity);
    prTitle->setObjectName(QStringLiteral("prTitle"));
    prTitle->setFont(Fonts::system(11, Fonts::Weight::medium));
    // The stretch gives the title the width left over by the number.
    identityRow->addWidget(prTitle, 1, Qt::AlignVCenter);
    column->addWidget(identity);

    auto* explain = new Text(explanation(pr), m_card);
    explain->setObjectName(QStringLiteral("explanation"));
    explain->setFont(Fonts::system(10.5));
    explain->setColor(SystemColor::secondary());
    explain->setLineLimit(0);
    column->addWidget(explain);

    auto* buttons = new QWidget(m_card);
    auto* buttonRow = Stack::h(buttons, 10);
    // The leading stretch pushes both buttons to the trailing edge of the card.
    buttonRow->addStretch(1);
    m_cancelButton = new PlainButton(buttons);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    Stack::h(m_cancelButton, 0)
        ->addWidget(Text::label(
            QStringLiteral("Cancel"), 11, Fonts::Weight::semibold, SystemColor::secondary(), m_cancelButton));
    m_cancelButton->setAction([this] { m_cancel(); });
    buttonRow->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    m_mergeButton = new PlainButton(buttons);
    m_mergeButton->setObjectName(QStringLiteral("confirm"));
    QColor fill = Palette::orange();
    // Only the fill is made translucent; the label asks for the palette colour again and stays
    // opaque.
    fill.setAlphaF(0.22f);
    m_mergeButton->setColor(fill);
    auto* mergeLabel = Stack::h(m_mergeButton, 0);
    Stack::pad(mergeLabel, 10, 4, 10, 4);
    mergeLabel->addWidget(Text::label(mergeTitle(pr), 11, Fonts::Weight::semibold, Palette::orange(), m_mergeButton));
    m_mergeButton->setAction([this] { m_merge(); });
    buttonRow->addWidget(m_mergeButton, 0, Qt::AlignVCenter);
    column->addWidget(buttons);
}

void MergeAlert::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps a margin on both sides until the card reaches its full width. A layer 400 wide gives
    // min(420, 400 - 32) = 368 at x = 16; one 1000 wide gives 420 at x = 290. Below 32 the inner
    // qMax stops at 0 instead of going negative.
    const int w = qMin(kCardWidth, qMax(0, width() - 2 * kMargin));
    // A narrower card wraps its text into more lines, so the height must be asked for this exact
    // width; the size hint knows nothing of w.
    const int h = m_card->layout()->hasHeightForWidth() ? m_card->layout()->totalHeightForWidth(w)
                                                        : m_card->sizeHint().height();
    // A card higher than the layer is pinned to the top: with 100 of height and a card of 160, the
    // centred y of -30 becomes 0 and the title stays in view.
    m_card->setGeometry((width() - w) / 2, qMax(0, (height() - h) / 2), w, h);
}

// Children are painted after their parent, so this dims what lies behind the layer but not the
// card.
void MergeAlert::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.6f));
}

void MergeAlert::mousePressEvent(QMouseEvent* event)
{
    // The dimmed layer: a click anywhere outside the card cancels.
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_cancel();
}

void MergeAlert::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        m_cancel();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that the parent can handle
    // them.
    QWidget::keyPressEvent(event);
}

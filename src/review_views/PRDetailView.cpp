/*
 * Shows one pull request, with its checks, reviews, Claude's review and the actions on it.
 * m_rebuild gathers change signals from the GitHub, review, profile and settings objects, so that
 * a burst leads to one rebuild. refresh() takes over the current record and updates the header,
 * then turns facts() into sections and actions through DetailFacts; widgets are replaced only when
 * those values differ from what is shown. While the composer is open it stands in for the body,
 * and refresh() stops after the header until setComposing(false) catches up.
 */
#include "review_views/PRDetailView.h"

#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "review_views/DetailPieces.h"
#include "review_views/ReviewComposer.h"
#include "reviews/PRCheckout.h"
#include "reviews/ReviewProfiles.h"
#include "settings/Settings.h"
#include "ui/Animations.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>

QString PRDetailView::dataNotice()
{
    return QStringLiteral("A review sends this PR's code and comments to Claude, through your Claude Code account.");
}

PRDetailView::PRDetailView(const PullRequest& pr, GitHubActions& ci, PRReviews& reviews, ReviewProfiles& profiles,
    CIFixer& fixer, std::function<void()> onBack, Services services, QWidget* parent)
    : QWidget(parent)
    , m_pr(pr)
    , m_ci(ci)
    , m_reviews(reviews)
    , m_profiles(profiles)
    , m_fixer(fixer)
    , m_onBack(std::move(onBack))
    , m_services(std::move(services))
{
    // Checked in debug builds only. Testing merge asks for all three of its functions, since its
    // bool operator joins them; workspace and program are not part of the check.
    Q_ASSERT_X(m_services.open && m_services.setEditing && m_services.takeKeyboard && m_services.after
            && m_services.showProfiles && m_services.settings && m_services.sessions && m_services.merge,
        "PRDetailView", "every service is required");
    setObjectName(QStringLiteral("prDetail"));
    setFocusPolicy(Qt::StrongFocus);
    m_column = Stack::v(this, 8);

    m_column->addLayout(makeHeader());
    m_column->addWidget(makeBody(), 1);

    // Its pull request, its merge, and the failed run the fix starts from.
    // A poll sends several of these in one turn: the pane rebuilds once.
    m_rebuild.follow(&m_ci, &GitHubActions::pullRequestsChanged);
    m_rebuild.follow(&m_ci, &GitHubActions::mergesChanged);
    m_rebuild.follow(&m_ci, &GitHubActions::runsChanged);
    m_rebuild.follow(&m_reviews, &PRReviews::runsChanged);
    m_rebuild.follow(&m_profiles, &ReviewProfiles::profilesChanged);
    m_rebuild.follow(m_services.settings, &Settings::reviewsDataNoticeSeenChanged);
    // The pane is first built from what is already known; load() then asks for the details, and
    // their arrival refreshes it again.
    refresh();
    load();
}

PRDetailView::~PRDetailView() = default;

// The header: back, number and title over the summary, and GitHub.
QHBoxLayout* PRDetailView::makeHeader()
{
    auto* header = Stack::h(nullptr, 8);
    auto* back = new PlainButton(this);
    back->setObjectName(QStringLiteral("back"));
    back->setShape(Fill::Shape::circle);
    back->setColor(SystemColor::white(0.1));
    back->setFixedSize(22, 22);
    Stack::h(back, 0)->addWidget(
        new SymbolView(QStringLiteral("chevron.left"), 11, SystemColor::primary(), Symbol::Weight::bold, back), 0,
        Qt::AlignCenter);
    back->setAction([this] { m_onBack(); });
    m_back = back;
    header->addWidget(back, 0, Qt::AlignVCenter);
    auto* titles = Stack::v(nullptr, 0);
    auto* titleRow = Stack::h(nullptr, 4);
    m_number = Text::label(QString(), 12, Fonts::Weight::semibold, SystemColor::secondary(), this);
    m_number->setObjectName(QStringLiteral("number"));
    titleRow->addWidget(m_number);
    m_title = new Text(QString(), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Fonts::system(12, Fonts::Weight::semibold));
    titleRow->addWidget(m_title, 1);
    titles->addLayout(titleRow);
    m_subtitle = new Text(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(Fonts::system(10));
    m_subtitle->setColor(SystemColor::tertiary());
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(6);
    auto* github = new PlainButton(this);
    m_github = github;
    github->setObjectName(QStringLiteral("github"));
    github->setColor(SystemColor::white(0.1));
    auto* githubRow = Stack::h(github, 3);
    Stack::pad(githubRow, 8, 3, 8, 3);
    githubRow->addWidget(
        Text::label(QStringLiteral("GitHub"), 10, Fonts::Weight::semibold, SystemColor::primary(), github));
    githubRow->addWidget(
        new SymbolView(QStringLiteral("arrow.up.right"), 10, SystemColor::primary(), Symbol::Weight::semibold, github));
    github->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The URL is read at the click, not when the button is made, because refresh() may have
    // replaced m_pr since. A URL that is not a GitHub page does nothing.
    github->setAction([this] {
        if (TabPages::isGitHubPage(m_pr.url))
            m_services.open(m_pr.url);
    });
    header->addWidget(github, 0, Qt::AlignVCenter);
    return header;
}

// The sections over the preview of what is posted and the actions.
QWidget* PRDetailView::makeBody()
{
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("body"));
    auto* body = Stack::v(m_body, 8);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("sections"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but still holds the scroll position, which buildSections() reads and
    // restores.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    body->addWidget(m_scroll, 1);
    m_preview = new Fill(Fill::Shape::rounded, SystemColor::white(0.05), m_body);
    m_preview->setObjectName(QStringLiteral("preview"));
    static_cast<Fill*>(m_preview)->setCornerRadius(8);
    auto* previewColumn = Stack::v(m_preview, 3);
    Stack::pad(previewColumn, 8, 6, 8, 6);
    previewColumn->addWidget(Text::label(QStringLiteral("Posts on GitHub as your review:"), 9.5, Fonts::Weight::medium,
        SystemColor::tertiary(), m_preview));
    m_previewText = new Text(QString(), m_preview);
    m_previewText->setObjectName(QStringLiteral("previewText"));
    m_previewText->setFont(Fonts::system(10.5));
    m_previewText->setColor(SystemColor::secondary());
    m_previewText->setLineLimit(0);
    previewColumn->addWidget(m_previewText);
    // Stays hidden until showPreview() is given a body.
    m_preview->hide();
    body->addWidget(m_preview);
    m_actions = new QWidget(m_body);
    m_actions->setObjectName(QStringLiteral("actions"));
    m_actions->setFont(Fonts::system(10.5));
    Stack::h(m_actions, 8);
    body->addWidget(m_actions);
    return m_body;
}

// Asks for the details once, from the constructor. An empty answer is stored too and ends the
// loading state, which is what separates "Loading…" from "No checks" in DetailSections::checks().
void PRDetailView::load()
{
    m_loading = true;
    using Detail = std::optional<GitHubClient::PRDetail>;
    m_ci.detail(m_pr, Dispatch::handBack<Detail>(this, [this](const Detail& detail) {
        m_detail = detail;
        m_loading = false;
        refresh();
    }));
}

// Gathers everything the sections and actions depend on into one value, read afresh on each call.
// DetailFacts decides from this value rather than from the live objects, so a new input to the
// pane belongs here, together with a signal that triggers the rebuild.
PRDetailView::Facts PRDetailView::facts() const
{
    Facts f;
    f.pr = m_pr;
    f.detail = m_detail;
    f.loading = m_loading;
    f.allChecks = m_allChecks;
    f.logins = m_ci.logins();
    const auto combined = m_reviews.combined();
    // Tested first because value() on a missing key would give a default review, which would look
    // like a real one; without an entry the optional stays empty.
    if (combined.contains(m_pr.id))
        f.combined = combined.value(m_pr.id);
    f.runs = m_reviews.runs(m_pr.id);
    f.claude = m_reviews.claudePath().has_value();
    f.defaults = m_profiles.profilesForRepo(m_pr.repo);
    f.noticeSeen = m_services.settings->reviewsDataNoticeSeen();
    f.merge = m_services.merge.shows(m_pr);
    // The fix is offered only when the checks failed, a failed push is found for this repository
    // and branch, and the fixer accepts that push. Otherwise f.fix stays empty and buildActions()
    // makes no button.
    if (m_pr.checksFailed())
        if (const auto push = m_ci.failedPush(m_pr.repo, m_pr.branch); push && m_fixer.canFix(*push))
            f.fix = m_fixer.buttonTitle();
    f.clone = m_ci.client().folder(m_pr.repo).has_value();
    f.checkout = m_checkout;
    f.posted = m_reviews.isPosted(m_pr.id);
    return f;
}

// The one way to bring the pane up to date, called after a state change as well as after a load.
// The order matters: the record is replaced first, so the header and facts() both read the new
// one.
void PRDetailView::refresh()
{
    ++m_refreshes;
    // The host refreshes the record with every poll; the pane follows it by id.
    for (const PullRequest& pr : m_ci.recentPullRequests())
        if (pr.id == m_pr.id)
            m_pr = pr;
    // If the recent list no longer holds this pull request, m_pr keeps its last known record and
    // the pane goes on showing that.
    m_number->setText(QStringLiteral("#%1").arg(m_pr.number));
    m_github->setToolTip(QStringLiteral("Open #%1 on GitHub").arg(m_pr.number));
    m_title->setText(m_pr.title);
    m_subtitle->setText(DetailFacts::subtitle(m_pr, m_detail, m_ci.logins()));
    // The body is hidden behind the composer, so rebuilding it would be wasted. The changes are
    // not lost: closing the composer clears m_composer and calls refresh().
    if (m_composer)
        return;
    const Facts f = facts();
    const Sections now = DetailFacts::sections(f);
    // Equal sections keep their widgets, so a poll that brings nothing new does not disturb them.
    // buildActions() runs regardless, because it makes its own comparison and may have to pass a
    // new record to the merge control.
    if (!m_shownSections || *m_shownSections != now)
        buildSections(now);
    buildActions();
}

// Replaces the whole scrolled page with one built from s. The caller has already found that it
// differs from the page on show.
void PRDetailView::buildSections(const Sections& s)
{
    m_shownSections = s;
    // Read before the old page is taken out, since replacing the widget can reset the bar; it is
    // put back at the end.
    const int scrolled = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    auto* view = new QWidget;
    auto* column = Stack::v(view, 9);
    // The order decides both the sequence and the presence of sections: a part that is not listed
    // is not built.
    for (const Part part : s.order) {
        switch (part) {
        case Part::checks:
            // The inner view is made without a parent because Section adopts it in its
            // constructor.
            column->addWidget(new DetailPane::Section(QStringLiteral("Checks"),
                DetailSections::checksView(
                    s.checks, m_services.open,
                    [this] {
                        m_allChecks = !m_allChecks;
                        // Later: the click that flips it comes from inside the section.
                        m_rebuild.request();
                    },
                    nullptr),
                view));
            break;
        case Part::reviews:
            column->addWidget(new DetailPane::Section(
                QStringLiteral("Reviews"), DetailSections::reviewsView(s.reviews, nullptr), view));
            break;
        case Part::claude:
            column->addWidget(new DetailPane::Section(QStringLiteral("Claude"), claudeSection(s, nullptr), view));
            break;
        }
    }
    column->addStretch(1);
    // The old view may hold the button whose click brought us here.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    // The old page was taken out above, so setWidget() finds nothing to delete on the spot. It
    // takes ownership of the new one.
    m_scroll->setWidget(view);
    // setWidget() fills the widget's background; the notch's own shows through.
    view->setAutoFillBackground(false);
    m_sectionsView = view;
    // setValue() clamps to the bar's current range, so an offset too large for it lands at the
    // end.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

// Has two forms. Without a review it offers to start one, with a menu for other choices and, if
// s.notice is set, the data notice. With a review it shows a status chip over the details, one
// block for a single review or one for each run of a panel.
QWidget* PRDetailView::claudeSection(const Sections& s, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("claude"));
    // The handlers below capture this copy and a pointer to the reviews object, so they act on the
    // record as it stood when the section was built. PRReviews has to outlive the buttons.
    const PullRequest pr = m_pr;
    PRReviews* reviews = &m_reviews;
    if (!s.combined) {
        auto* column = Stack::v(box, 4);
        auto* row = Stack::h(nullptr, 6);
        row->addWidget(
            new ReviewButton(
                s.startTitle,
                [reviews, pr] { reviews->start(pr, std::nullopt, PRReviews::ProfileChoice::automatic()); }, box),
            0, Qt::AlignVCenter);
        auto* with = new PlainButton(box);
        with->setObjectName(QStringLiteral("with"));
        auto* withRow = Stack::h(with, 2);
        withRow->addWidget(
            Text::label(QStringLiteral("With…"), 10, Fonts::Weight::medium, SystemColor::secondary(), with));
        withRow->addWidget(
            new SymbolView(QStringLiteral("chevron.down"), 7, SystemColor::secondary(), Symbol::Weight::bold, with));
        with->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        with->setToolTip(QStringLiteral("Pick a reviewer profile or a deeper Opus review"));
        // The items are made by a callback instead of being fixed here, and it reads the reviews
        // and profiles through this.
        RightClickMenu::attachClick(
            with, [this, pr] { return ReviewWith::items(pr, m_reviews, m_profiles, m_services.showProfiles); });
        row->addWidget(with, 0, Qt::AlignVCenter);
        auto* note = new Text(QStringLiteral("A brief and a verdict, from a read-only agent. Nothing is posted."), box);
        note->setFont(Fonts::system(10.5));
        note->setColor(SystemColor::tertiary());
        row->addWidget(note, 1, Qt::AlignVCenter);
        column->addLayout(row);
        if (s.notice) {
            auto* notice = new Text(dataNotice(), box);
            notice->setObjectName(QStringLiteral("notice"));
            notice->setFont(Fonts::system(10));
            notice->setColor(SystemColor::tertiary());
            column->addWidget(notice);
        }
        return box;
    }

    const Review review = *s.combined;
    auto* column = Stack::v(box, 5);
    auto* top = Stack::h(nullptr, 6);
    auto* chip = new ReviewChip(
        review, true, [] {}, box);
    // The chip only displays the state here: mouse events pass through it, and its action is
    // empty.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(chip, 0, Qt::AlignVCenter);
    if (s.olderCommit) {
        top->addWidget(Text::label(QStringLiteral("Of an older commit: the PR has changed since."), 10.5,
                           Fonts::Weight::regular, Palette::purple(), box),
            0, Qt::AlignVCenter);
        top->addWidget(
            new ReviewButton(
                QStringLiteral("Review again"), [reviews, pr, review] { reviews->restart(pr, review); }, box),
            0, Qt::AlignVCenter);
    }
    top->addStretch(1);
    column->addLayout(top);
    // For a panel each run gets its own block, whose handlers carry that run's key.
    if (review.panel) {
        for (const Review& run : s.runs) {
            const QString key = run.key();
            column->addWidget(new ReviewDetail(run,
                {[reviews, pr, key] { reviews->retry(pr, key); }, [reviews, key] { reviews->dismiss(key); },
                    [reviews, key] { reviews->openInTerminal(key); }, [reviews, key] { reviews->dismiss(key); }},
                false, box));
        }
    } else {
        // A single review is addressed by the pull request's id instead of a run key, and its
        // retry goes through restart() with the review itself, as "Review again" does.
        const QString key = pr.id;
        column->addWidget(new ReviewDetail(review,
            {[reviews, pr, review] { reviews->restart(pr, review); }, [reviews, key] { reviews->dismiss(key); },
                [reviews, key] { reviews->openInTerminal(key); }, [reviews, key] { reviews->dismiss(key); }},
            false, box));
    }
    return box;
}

// Rebuilds the row of actions when its inputs changed. The merge control comes first, then the fix
// and the checkout, then a stretch and the review control at the far end.
void PRDetailView::buildActions()
{
    const Facts f = facts();
    // These five values decide what the row holds, so a new kind of action needs its input added
    // here, or a change in it would not rebuild the row.
    const ShownActions now {f.merge, f.fix, f.clone, f.checkout, DetailFacts::reviewAction(f)};
    if (m_shownActions && *m_shownActions == now) {
        // The row stays, but the merge control was made for an earlier copy of the record, so it
        // is handed the current one.
        if (m_merge)
            m_services.merge.follow(m_merge, m_pr);
        return;
    }
    m_shownActions = now;
    auto* row = static_cast<QHBoxLayout*>(m_actions->layout());
    // takeAt() returns null once the row is empty, which ends the loop. Widgets are children of
    // m_actions, not of the layout, and so need their own deletion.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: its own click may be what changed it.
            w->hide();
            w->deleteLater();
        }
        // Frees only the layout's item, which takeAt() handed over; a widget is not owned by its
        // item. The stretch is an item without a widget and ends here.
        delete item;
    }
    // A preview on show came from the verdict button that was just removed, which can no longer
    // withdraw it.
    showPreview(std::nullopt);
    // The control a review had goes with the row, even before it is deleted.
    m_verdictButton = nullptr;

    if (now.merge) {
        m_merge = m_services.merge.make(m_pr, m_actions);
        row->addWidget(m_merge, 0, Qt::AlignVCenter);
    }
    if (now.fix) {
        // Looked up again because the facts carry only the button's title. The push is copied into
        // the handler, so a click fixes the run found now, and does nothing if none was found.
        const auto push = m_ci.failedPush(m_pr.repo, m_pr.branch);
        row->addWidget(new DetailPane::ActionButton(
                           *now.fix, QStringLiteral("wrench.and.screwdriver"),
                           [fixer = &m_fixer, push] {
                               if (push)
                                   fixer->fix(*push);
                           },
                           m_actions),
            0, Qt::AlignVCenter);
    }
    // Checking out needs a local clone, so without one there is neither a button nor a state. With
    // one, exactly one of the button, the spinner or the failure message takes the place, and the
    // button's absence while working prevents a second start from here.
    if (now.clone) {
        switch (now.checkout.kind) {
        case CheckoutState::Kind::idle: {
            auto* button = new DetailPane::ActionButton(
                QStringLiteral("Check out locally"), QStringLiteral("arrow.down.to.line"), [this] { checkOut(); },
                m_actions);
            button->setObjectName(QStringLiteral("checkout"));
            button->setToolTip(QStringLiteral("A worktree of ") + m_pr.branch
                + QStringLiteral(" next to your clone, opened in your terminal"));
            row->addWidget(button, 0, Qt::AlignVCenter);
            break;
        }
        case CheckoutState::Kind::working:
            row->addWidget(new ProgressSpinner(10, m_actions), 0, Qt::AlignVCenter);
            break;
        case CheckoutState::Kind::failed: {
            auto* message = new Text(now.checkout.message, m_actions);
            message->setObjectName(QStringLiteral("checkoutFailed"));
            message->setFont(Fonts::system(10.5));
            message->setColor(Palette::orange());
            message->setToolTip(now.checkout.message);
            row->addWidget(message, 1, Qt::AlignVCenter);
            break;
        }
        }
    }
    // Takes up the free width, so the review control that follows sits at the trailing edge.
    row->addStretch(0);
    switch (now.review.kind) {
    case ReviewAction::Kind::none:
        break;
    case ReviewAction::Kind::own: {
        row->addWidget(DetailPane::tag(now.review.text, now.review.color, m_actions), 0, Qt::AlignVCenter);
        auto* change = new DetailPane::ActionButton(
            QStringLiteral("Change review"), QStringLiteral("text.bubble"), [this] { setComposing(true); }, m_actions);
        change->setToolTip(QStringLiteral("Post another review: approve, request changes or comment"));
        row->addWidget(change, 0, Qt::AlignVCenter);
        break;
    }
    // This kind must come with a verdict, which is dereferenced without a test. The button's
    // callback opens the composer in place of posting directly.
    case ReviewAction::Kind::postVerdict:
        m_verdictButton = new PostVerdictButton(
            m_ci, m_pr, *now.review.verdict, [this] { setComposing(true); }, m_actions);
        connect(m_verdictButton, &PostVerdictButton::preview, this, &PRDetailView::showPreview);
        // The mark is taken when the button is built, not when the post ends, so what gets
        // recorded belongs to the review this button was made for, even if a newer one has arrived
        // meanwhile.
        connect(m_verdictButton, &PostVerdictButton::posted, this,
            [this, mark = m_reviews.postMark(m_pr.id)] { posted(mark); });
        row->addWidget(m_verdictButton, 0, Qt::AlignVCenter);
        break;
    case ReviewAction::Kind::posted:
        row->addWidget(ReviewPostState::postedLabel(m_actions), 0, Qt::AlignVCenter);
        break;
    case ReviewAction::Kind::compose: {
        auto* compose = new DetailPane::ActionButton(
            QStringLiteral("Review on GitHub"), QStringLiteral("text.bubble"), [this] { setComposing(true); },
            m_actions);
        compose->setObjectName(QStringLiteral("compose"));
        compose->setToolTip(now.review.help);
        row->addWidget(compose, 0, Qt::AlignVCenter);
        break;
    }
    }
}

void PRDetailView::posted(const QString& mark)
{
    m_reviews.setPosted(m_pr.id, mark);
    refresh();
}

// No value hides the box. An empty string is still a value and shows the box with its heading
// alone.
void PRDetailView::showPreview(const std::optional<QString>& body)
{
    m_previewText->setText(body.value_or(QString()));
    m_preview->setVisible(body.has_value());
}

// Swaps the body and the composer. The body is only hidden, so its widgets and scroll position
// survive, while the composer is made anew each time and deleted on closing.
void PRDetailView::setComposing(bool on)
{
    // Makes a repeated request harmless: if two closes are queued, the second finds the composer
    // gone and returns before touching the null pointer.
    if (on == isComposing())
        return;
    if (on) {
        m_body->hide();
        // The composer gets the record and Claude's verdict as they are at opening.
        m_composer = new ReviewComposer(
            m_ci, m_pr, DetailFacts::claudeVerdict(facts().combined),
            [this] {
                // Later: Cancel and the delayed close run inside the composer.
                QMetaObject::invokeMethod(
                    this, [this] { setComposing(false); }, Qt::QueuedConnection);
            },
            {m_services.setEditing, m_services.after}, this);
        // Only records the post, under the mark from the time of opening. No refresh() is needed,
        // as it would stop at the open composer and closing runs it anyway.
        connect(m_composer, &ReviewComposer::posted, this,
            [this, mark = m_reviews.postMark(m_pr.id)] { m_reviews.setPosted(m_pr.id, mark); });
        m_column->addWidget(m_composer, 1);
        m_composer->show();
        Transition::enter(m_composer, Transition::Edge::bottom, 0.2, 0.85);
        return;
    }
    m_composer->hide();
    m_composer->deleteLater();
    // Must be cleared before refresh() below, which returns early while it is set and would leave
    // the sections and actions stale.
    m_composer = nullptr;
    m_body->show();
    Transition::enter(m_body, Transition::Edge::bottom, 0.2, 0.85);
    // The focus may have been inside the composer; back on the pane, Escape reaches
    // keyPressEvent() again.
    setFocus(Qt::OtherFocusReason);
    refresh();
}

// Goes back one level at a time: the first call closes an open composer, the next leaves the pane.
void PRDetailView::exitCommand()
{
    if (isComposing())
        setComposing(false);
    else
        m_onBack();
}

bool PRDetailView::event(QEvent* event)
{
    // Escape is the pane's own (the composer, then the way back), not the notch's.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press instead of
        // triggering a shortcut bound to it; keyPressEvent() then acts on it.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void PRDetailView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        exitCommand();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PRDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The pane takes the keyboard, so that Escape reaches it.
    m_services.takeKeyboard();
    setFocus(Qt::OtherFocusReason);
}

// Starts a checkout and tracks it in m_checkout, which buildActions() turns into the button, the
// spinner or the message. The clone is looked up again at the click, and nothing happens if it is
// gone.
void PRDetailView::checkOut()
{
    const auto clone = m_ci.client().folder(m_pr.repo);
    if (!clone)
        return;
    // Set before the start, so that an outcome reported straight away is not overwritten by the
    // working state.
    m_checkout = {CheckoutState::Kind::working, {}};
    const PRCheckout::Request request {m_pr, *clone, m_ci.token(m_pr.repo),
        GitHubConfig::cloneURL(m_ci.client().config().api, m_pr.repo), m_services.sessions(),
        m_services.settings->launcherTerminal(), m_services.workspace, m_services.program};
    PRCheckout::start(request, this, [this](AgentLauncher::Outcome outcome) {
        // A set outcome is a failure and carries the message to show; an empty one means success
        // and puts the state back to its default.
        m_checkout = outcome ? CheckoutState {CheckoutState::Kind::failed, outcome->message} : CheckoutState {};
        refresh();
    });
    // Brings up the spinner now; the callback above refreshes again when the checkout ends.
    refresh();
}

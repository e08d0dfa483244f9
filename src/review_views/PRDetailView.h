#pragma once

#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "review_views/DetailPieces.h"
#include "review_views/DetailSections.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewComposer.h"
#include "reviews/PRReviews.h"

#include <QColor>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class CIFixer;
class GitHubActions;
class ReviewProfiles;
class Text;
class UserDefaults;
class Workspace;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// One pull request in the notch, in place of the PRs tab's list: its header
// (number, title, branch, size), its checks, the human reviews, Claude's
// read-only review, and the actions (merge, fix, check out locally, post a
// review). While the user writes a review the composer takes the place of the
// sections and the actions.
class PRDetailView final : public QWidget
{
    Q_OBJECT
public:
    using Review = PRReviews::Review;
    using Verdict = PRReviews::Verdict;

    // What the pane reaches outside its models. Every member is required.
    struct Services
    {
        std::function<void(const QUrl&)> open; // a page in the browser
        std::function<void(bool)> setEditing; // the notch stays open while a field has the keyboard
        std::function<void()> takeKeyboard; // the notch's panel takes the keyboard (Escape)
        std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after; // main-queue timers, cancellable
        ReviewWith::ShowProfiles showProfiles;
        UserDefaults* defaults = nullptr; // the terminal choice and the data notice
        Workspace* workspace = nullptr; // the checkout's terminal
        ProgramEnvironment program; // the login shell, git's ssh, Orca's tool: for the checkout
        std::function<QList<AgentSession>()> sessions; // the user's agent sessions: their terminal hosts the checkout
        DetailPane::Merge merge;
    };

    struct CheckoutState
    {
        enum class Kind { idle, working, failed };
        Kind kind = Kind::idle;
        QString message;
        bool operator==(const CheckoutState&) const = default;
    };

    // Everything the pane shows, read from the models.
    struct Facts
    {
        PullRequest pr;
        std::optional<GitHubClient::PRDetail> detail;
        bool loading = true;
        bool allChecks = false;
        QSet<QString> logins;
        std::optional<Review> combined;
        QList<Review> runs; // display order
        bool claude = false; // a claude tool is known
        QList<ReviewProfile> defaults; // the repository's default reviewers
        bool noticeSeen = false;
        bool merge = false;
        std::optional<QString> fix; // the fix button's title, when a fix is offered
        bool clone = false;
        CheckoutState checkout;
        bool posted = false; // the user posted a review from the pane since the last Claude review arrived
    };

    // The sections, in order.
    enum class Part { checks, reviews, claude };
    struct Sections
    {
        QList<Part> order;
        DetailSections::Checks checks;
        QList<DetailSections::TagText> reviews;
        std::optional<Review> combined;
        QList<Review> runs; // one detail each when several reviewers ran
        bool olderCommit = false; // a finished review of an older head
        QString startTitle;
        bool notice = false; // the one line on where a review's data goes
        bool operator==(const Sections&) const = default;
    };

    // The review control of the actions row.
    struct ReviewAction
    {
        // posted: a review posted from the pane, not offered again until a new one arrives.
        enum class Kind { none, own, postVerdict, compose, posted };
        Kind kind = Kind::none;
        QString text; // own: the tag
        QColor color; // own: the tag's colour
        std::optional<Verdict> verdict; // postVerdict
        QString help; // compose
        bool operator==(const ReviewAction&) const = default;
    };

    static QString subtitle(
        const PullRequest& pr, const std::optional<GitHubClient::PRDetail>& detail, const QSet<QString>& logins);
    static std::optional<Verdict> claudeVerdict(const std::optional<Review>& combined);
    static std::optional<Verdict> currentVerdict(const std::optional<Review>& combined, const PullRequest& pr);
    static Sections sections(const Facts& facts);
    static ReviewAction reviewAction(const Facts& facts);
    static QList<PullRequest::Review> latestReviews(const QList<PullRequest::Review>& reviews)
    {
        return DetailSections::latestReviews(reviews);
    }
    static QString dataNotice();

    PRDetailView(const PullRequest& pr, GitHubActions& ci, PRReviews& reviews, ReviewProfiles& profiles, CIFixer& fixer,
        std::function<void()> onBack, Services services, QWidget* parent = nullptr);
    ~PRDetailView() override;

    const PullRequest& pullRequest() const { return m_pr; }
    Facts facts() const;
    bool isLoading() const { return m_loading; }
    bool isComposing() const { return m_composer != nullptr; }
    const CheckoutState& checkout() const { return m_checkout; }
    ReviewComposer* composer() const { return m_composer; }
    PostVerdictButton* verdictButton() const { return m_verdictButton; }
    // The text a click would post, while it is shown.
    QWidget* preview() const { return m_preview; }
    QWidget* backButton() const { return m_back; }
    QWidget* body() const { return m_body; }

    void load();
    void checkOut();
    void setComposing(bool on);
    // Escape: the composer closes first, then the pane.
    void exitCommand();

public Q_SLOTS:
    void refresh();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QHBoxLayout* makeHeader();
    QWidget* makeBody();
    void buildSections(const Sections& sections);
    QWidget* claudeSection(const Sections& sections, QWidget* parent);
    void buildActions();
    void showPreview(const std::optional<QString>& body);
    // A post that began when the review's mark was `mark` succeeded.
    void posted(const QString& mark);

    PullRequest m_pr;
    GitHubActions& m_ci;
    PRReviews& m_reviews;
    ReviewProfiles& m_profiles;
    CIFixer& m_fixer;
    std::function<void()> m_onBack;
    Services m_services;

    std::optional<GitHubClient::PRDetail> m_detail;
    bool m_loading = true;
    CheckoutState m_checkout;
    bool m_allChecks = false;

    QVBoxLayout* m_column = nullptr;
    Text* m_title = nullptr;
    Text* m_number = nullptr;
    Text* m_subtitle = nullptr;
    QWidget* m_github = nullptr;
    QWidget* m_back = nullptr;
    QWidget* m_body = nullptr; // the scroll view and the actions
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sectionsView = nullptr;
    std::optional<Sections> m_shownSections;
    QWidget* m_preview = nullptr;
    Text* m_previewText = nullptr;
    QWidget* m_actions = nullptr;
    struct ShownActions
    {
        bool merge = false;
        std::optional<QString> fix;
        bool clone = false;
        CheckoutState checkout;
        ReviewAction review;
        bool operator==(const ShownActions&) const = default;
    };
    std::optional<ShownActions> m_shownActions;
    QPointer<QWidget> m_merge;
    QPointer<PostVerdictButton> m_verdictButton;
    QPointer<ReviewComposer> m_composer;
};

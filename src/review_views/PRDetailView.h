#pragma once

#include "github/GitHubClient.h"
#include "github/PullRequest.h"
#include "review_views/DetailFacts.h"
#include "review_views/DetailPieces.h"
#include "review_views/ReviewChips.h"
#include "review_views/ReviewComposer.h"
#include "reviews/PRReviews.h"
#include "ui/OncePerTurn.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class CIFixer;
class GitHubActions;
class ReviewProfiles;
class Text;
class Settings;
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
        const Settings* settings = nullptr; // the terminal choice and the data notice
        Workspace* workspace = nullptr; // the checkout's terminal
        ProgramEnvironment program; // the login shell, git's ssh, Orca's tool: for the checkout
        std::function<QList<AgentSession>()> sessions; // the user's agent sessions: their terminal hosts the checkout
        DetailPane::Merge merge;
    };

    using CheckoutState = DetailFacts::CheckoutState;
    using Facts = DetailFacts::Facts;
    using Part = DetailFacts::Part;
    using Sections = DetailFacts::Sections;
    using ReviewAction = DetailFacts::ReviewAction;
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
    // How many times the pane was rebuilt.
    int refreshes() const { return m_refreshes; }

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
    int m_refreshes = 0;
    // Last: gone before the children, whose going rebuilds nothing.
    OncePerTurn m_rebuild {[this] { refresh(); }};
};

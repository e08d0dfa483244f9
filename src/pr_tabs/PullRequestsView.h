#pragma once

#include "github/PullRequest.h"
#include "platform/Dispatch.h"
#include "pr_tabs/MergeAlert.h"
#include "pr_tabs/PullRequestRow.h"
#include "terminals/DevEnvironment.h"
#include "ui/OncePerTurn.h"
#include "ui/RightClickMenu.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class CIFixer;
class Clock;
class ErrorLine;
class GitHubActions;
class KeyedList;
class MergeButton;
class QVBoxLayout;
class RepoChips;
class ScopeToggle;

// What the PRs tab reads and changes of the notch that shows it: the pull
// request whose detail it shows in place of its list.
class PullRequestsNotch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QString> prDetailID() const = 0;
    virtual void setPrDetailID(const std::optional<QString>& id) = 0;

Q_SIGNALS:
    void prDetailChanged();
};

// The PRs tab: the user's recent open pull requests with a repository filter and
// a Mine/All scope, a trailing control and a menu per row, the detail pane of one
// pull request in place of the list, and the merge confirmation over it all. It
// keeps no state of its own: everything comes from the models on each refresh.
class PullRequestsView final : public QWidget
{
    Q_OBJECT
public:
    using AIReview = PullRequestRowLayout::AIReview;
    using Trailing = PullRequestRowLayout::Trailing;

    // The AI reviews of one pull request as the row shows them.
    using Reviews = ReviewMark::Reviews;

    // What the tab reads and calls besides its models. The first three are
    // required; the review and detail seams stay empty until those features exist.
    struct Services
    {
        std::function<DevEnvironment()> environment; // the installed tools, read when drawn
        std::function<void(const QUrl&)> open; // a page in the browser
        std::function<void()> openSetup; // closes the notch, opens the set-up of GitHub
        // The AI reviews of a pull request; none shown without it.
        std::function<Reviews(const PullRequest&)> reviews;
        // The review controls: the chip, the review buttons and the "Review with" entries.
        std::function<QWidget*(const PullRequest&, const Reviews&, QWidget* parent)> reviewControls;
        std::function<QList<MenuItem>(const PullRequest&)> reviewWith;
        // The detail pane of a pull request with its back action; rows open the
        // pull request on GitHub without it.
        std::function<QWidget*(const PullRequest&, std::function<void()> back, QWidget* parent)> detail;
        // The merge buttons' arming timers; the main queue's when empty.
        std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after; // main-queue timers, cancellable
    };

    enum class Content { loading, setup, error, empty, detail, list };
    // The GitHub CLI with a path and at least one login.
    static bool isReady(const DevEnvironment& environment);
    // `hasError`: the last poll could not read them all; a list keeps the
    // failure above it, no list says it in place of "none".
    static Content content(bool loaded, bool ready, bool hasRecent, int older, bool detailListed, bool hasError);
    static QString emptyTitle(bool onlyMine, bool anyMuted);
    static QString olderLink(int count);

    // The facts of one row that decide its trailing control.
    struct RowFacts
    {
        bool hasMergeStatus = false;
        bool waitsToMerge = false;
        Reviews reviews;
    };
    static Trailing trailing(const PullRequest& pr, const RowFacts& facts);

    PullRequestsView(GitHubActions& ci, CIFixer& fixer, PullRequestsNotch& notch, Services services,
        QWidget* parent = nullptr, const Clock* clock = nullptr);
    ~PullRequestsView() override;

    Content shown() const { return m_shown; }
    // How often the tab was refreshed from its models.
    int refreshCount() const { return m_rebuild.runs(); }
    QWidget* contentView() const { return m_content; }
    RepoChips* chips() const { return m_chips; }
    ScopeToggle* scope() const { return m_scope; }
    // The list of the pull requests while it is shown.
    KeyedList* list() const { return m_list; }
    // The rows made for the visible part of the list (and near it), in list order.
    QList<PullRequestRow*> rows() const;
    // The trailing control of a made row, and its merge button when that is the control.
    Trailing trailingOf(const QString& id) const;
    MergeButton* mergeButton(const QString& id) const;
    MergeAlert* alert() const { return m_alert; }
    QWidget* olderButton() const { return m_older; }
    // The failure line above the list or in its place, while one is shown.
    ErrorLine* errorLine() const;

    // A row's right-click entries.
    QList<MenuItem> menu(const PullRequest& pr);
    // A row click; with Control held it opens the pull request on GitHub.
    void clickRow(const PullRequest& pr, bool controlHeld);

public Q_SLOTS:
    // Re-reads the models and updates what is shown, now.
    void refresh();
    // The same once on a later turn, however many changes come in this one.
    void refreshSoon();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    struct Entry
    {
        QWidget* widget = nullptr;
        PullRequestRow* row = nullptr;
        QWidget* trailing = nullptr;
        Trailing kind;
        Reviews reviews; // what the review controls were made for
        MergeButton* merge = nullptr;
    };
    void present(Content kind, const QString& identity);
    QWidget* makeHeader(bool withChips);
    void updateList();
    // The link to the older pull requests on GitHub, in a holder of the list's width.
    QWidget* makeOlderLink();
    Entry makeEntry(const PullRequest& pr, QWidget* parent);
    void updateEntry(Entry& entry, const PullRequest& pr);
    void setTrailing(Entry& entry, const PullRequest& pr, const Trailing& kind, const Reviews& reviews);
    RowFacts facts(const PullRequest& pr) const;
    Reviews reviewsOf(const PullRequest& pr) const;
    std::optional<QString> authorOf(const PullRequest& pr) const;
    void mergeOrConfirm(const PullRequest& pr);
    void updateAlert();
    void openPage(const QUrl& url);

    GitHubActions& m_ci;
    CIFixer& m_fixer;
    PullRequestsNotch& m_notch;
    Services m_services;
    const Clock* m_clock;

    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_content;
    Content m_shown = Content::loading;
    QString m_identity;
    bool m_presented = false;
    RepoChips* m_chips = nullptr;
    ScopeToggle* m_scope = nullptr;
    KeyedList* m_list = nullptr;
    QWidget* m_older = nullptr;
    ErrorLine* m_error = nullptr;
    QHash<QString, Entry> m_entries; // the made rows
    QHash<QString, qsizetype> m_listed; // id -> index in the model's list
    bool m_showsRepo = false;
    QPointer<MergeAlert> m_alert;

    // Gone with the members, before the base deletes what the view shows.
    OncePerTurn m_rebuild {[this] { rebuild(); }};
};

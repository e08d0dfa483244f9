#pragma once

#include "github/GitHubActions.h"
#include "platform/Dispatch.h"
#include "ui/PlainButton.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

// The merge control of one pull request. Every action takes two clicks: the
// first arms it (its label turns into a question), a second within 4 s merges,
// starts the wait for green checks or stops that wait. Someone else's pull
// request is confirmed through the model first.
class MergeButton final : public PlainButton
{
    Q_OBJECT
public:
    // Runs fn on the main queue after ms unless the returned item is cancelled.
    using After = std::function<Dispatch::WorkItemPtr(int ms, std::function<void()> fn)>;
    static constexpr int kArmedMs = 4000;

    struct Label
    {
        std::optional<QString> symbol; // drawn before the text
        QColor symbolColor; // invalid: the label's foreground
        bool spinner = false; // the mini progress spinner instead of a symbol
        QString text;
        bool trailingClock = false; // compact and not yet mergeable
        bool operator==(const Label&) const = default;
    };

    // "Squash & merge", "Rebase & merge" or "Merge"; in words "Squash and merge", ...
    static QString methodLabel(const QString& mergeMethod);
    static QString methodWords(const QString& mergeMethod);
    static bool isWaiting(const PullRequest& pr, const GitHubActions& ci);
    static bool isRisky(const PullRequest& pr);
    static Label label(const PullRequest& pr, const GitHubActions& ci, bool compact, bool armed);
    static QString help(const PullRequest& pr, const GitHubActions& ci);
    // Whether a merge button belongs beside the pull request at all.
    static bool shows(const PullRequest& pr, const GitHubActions& ci);

    // `after` defaults to the main queue's timers.
    MergeButton(GitHubActions& ci, const PullRequest& pr, bool compact, QWidget* parent = nullptr, After after = {});
    ~MergeButton() override;

    const PullRequest& pullRequest() const { return m_pr; }
    bool isArmed() const { return m_armed; }
    const Label& shown() const { return m_label; }
    void setPullRequest(const PullRequest& pr);
    // Re-reads the model.
    void refresh();

private:
    void clicked();
    void build();

    GitHubActions& m_ci;
    PullRequest m_pr;
    bool m_compact;
    After m_after;
    // The pending ends of the armed state, oldest first; cancelled with the button.
    QList<Dispatch::WorkItemPtr> m_disarms;
    bool m_armed = false;
    Label m_label;
    QWidget* m_body = nullptr;
};

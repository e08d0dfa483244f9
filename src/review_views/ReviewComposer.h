#pragma once

#include "github/PullRequest.h"
#include "platform/Dispatch.h"
#include "reviews/PRReviews.h"
#include "ui/PlainButton.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class GitHubActions;
class QPlainTextEdit;
class Text;

// Posting the user's own review of a pull request to GitHub: the one-click
// control that posts Claude's verdict, and the composer in which the user picks
// the event and writes the message. Nothing is posted without a click, and what
// a click posts is on screen before it.

// What a post is doing.
struct ReviewPostState
{
    enum class Kind { idle, posting, posted, failed };
    Kind kind = Kind::idle; // the composer's "editing" is idle
    QString message; // failed
    bool operator==(const ReviewPostState&) const = default;

    // "Posted" with a check mark, in green.
    static QWidget* postedLabel(QWidget* parent);
};

// A capsule with a symbol and a title in a colour, whose fill brightens under the pointer.
class VerdictButton final : public PlainButton
{
    Q_OBJECT
public:
    VerdictButton(const QString& title, const QColor& color, const QString& systemImage, std::function<void()> action,
        QWidget* parent = nullptr);
    const QString& title() const { return m_title; }

private:
    QString m_title;
};

// Claude's verdict posted as the user's review: the first click asks how (and
// shows what "Approve" or "Request changes" would post), the second posts. A
// comment, and "With comments…", open the composer instead.
class PostVerdictButton final : public QWidget
{
    Q_OBJECT
public:
    using Verdict = PRReviews::Verdict;

    PostVerdictButton(GitHubActions& ci, const PullRequest& pr, const Verdict& verdict, std::function<void()> compose,
        QWidget* parent = nullptr);

    // What a second click posts as: an approval for an approval, else a
    // request for changes (a comment goes to the composer instead).
    static ReviewVerdict postedAs(const Verdict& verdict);
    // The event a second click posts.
    static QString postEvent(const Verdict& verdict);
    // What it posts: the verdict's heading and Claude's brief (not the issues).
    static QString body(const Verdict& verdict);
    // "Approve…", "Request changes…" or "Comment…".
    static QString firstTitle(const ReviewVerdict& verdict);

    bool isChoosing() const { return m_choosing; }
    const ReviewPostState& state() const { return m_state; }
    QList<VerdictButton*> buttons() const;

    // The first click, the post and the way back.
    void choose();
    void post();
    void cancel();

Q_SIGNALS:
    // The text a second click would post while it is offered, none otherwise.
    void preview(const std::optional<QString>& body);
    // GitHub took the review.
    void posted();

private:
    void rebuild();
    void setChoosing(bool on);

    GitHubActions& m_ci;
    PullRequest m_pr;
    Verdict m_verdict;
    std::function<void()> m_compose;
    bool m_choosing = false;
    ReviewPostState m_state;
    QWidget* m_body = nullptr;
};

// The review editor: the event (approve, request changes, comment), the message,
// prefilled from Claude's review when there is one, and "Post review".
class ReviewComposer final : public QWidget
{
    Q_OBJECT
public:
    using Verdict = PRReviews::Verdict;

    // `setEditing` keeps the notch open while the editor has the keyboard;
    // `after` runs a function on the main queue after a delay (the close after a post).
    struct Services
    {
        std::function<void(bool)> setEditing;
        std::function<Dispatch::WorkItemPtr(int ms, std::function<void()>)> after;
    };

    ReviewComposer(GitHubActions& ci, const PullRequest& pr, const std::optional<Verdict>& claude,
        std::function<void()> onClose, Services services, QWidget* parent = nullptr);
    ~ReviewComposer() override;

    static constexpr int kCloseAfterPostMs = 1200;

    // Whether "Post review" waits for a message: everything but an approval needs
    // more than white space and a verdict heading.
    static bool needsMessage(const QString& event, const QString& message);
    // The status line while editing.
    static QString editingStatus(bool needsMessage);

    const QString& reviewEvent() const { return m_event; }
    // A new event re-titles a message that begins with a verdict heading.
    void setReviewEvent(const QString& event);
    QString message() const;
    void setMessage(const QString& message);
    const ReviewPostState& state() const { return m_state; }
    bool canPost() const;
    QPlainTextEdit* editor() const { return m_editor; }
    PlainButton* postButton() const { return m_post; }

    void post();

Q_SIGNALS:
    // GitHub took the review.
    void posted();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    GitHubActions& m_ci;
    PullRequest m_pr;
    std::function<void()> m_onClose;
    Services m_services;
    QString m_event = ReviewVerdict(ReviewVerdict::Kind::comment).look().event;
    ReviewPostState m_state;
    bool m_editing = false;
    QList<std::pair<QString, PlainButton*>> m_events;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_status = nullptr;
    PlainButton* m_post = nullptr;
    // The close after a post, cancelled with the composer.
    Dispatch::WorkItemPtr m_close;
};

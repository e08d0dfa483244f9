#pragma once

#include "github/GitHubRun.h"
#include "ui/PlainButton.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Clock;
class QHBoxLayout;

// The outcome of a push as one symbol: the running spinner, or a check, a cross
// or a dash in the system's colours.
class OutcomeIcon final : public QWidget
{
    Q_OBJECT
public:
    using Outcome = GitHubPush::Outcome;

    OutcomeIcon(Outcome outcome, double size, QWidget* parent = nullptr, const Clock* clock = nullptr);
    Outcome outcome() const { return m_outcome; }
    // The symbol and its colour; none while running (the spinner).
    static std::optional<std::pair<QString, QColor>> symbol(Outcome outcome);

private:
    Outcome m_outcome;
};

// One workflow run as a tinted capsule: a dot in its colour (a spinner while it
// runs) and the workflow's name.
class WorkflowChip final : public QWidget
{
    Q_OBJECT
public:
    explicit WorkflowChip(const GitHubRun& run, QWidget* parent = nullptr, const Clock* clock = nullptr);
    static QColor color(const GitHubRun& run);
};

// One row of the CI tab: a push's outcome, title, repository line, its first
// three workflow chips and its age. The whole row is one button.
class PushRow final : public PlainButton
{
    Q_OBJECT
public:
    struct Content
    {
        QString title;
        QString repoLine;
        QList<GitHubRun> chips; // at most three
        int more = 0; // runs beyond the third
        QString tooltip;
        bool operator==(const Content&) const = default;
    };
    static Content content(const GitHubPush& push, bool showActor);

    PushRow(const GitHubPush& push, bool showActor, std::function<void()> action, QWidget* parent = nullptr,
        const Clock* clock = nullptr);

    const GitHubPush& push() const { return m_push; }
    const Content& shown() const { return m_content; }
    // Shows a newer state of the push in place.
    void setPush(const GitHubPush& push, bool showActor);

private:
    void build();

    GitHubPush m_push;
    bool m_showActor;
    Content m_content;
    const Clock* m_clock;
    QWidget* m_body = nullptr;
};

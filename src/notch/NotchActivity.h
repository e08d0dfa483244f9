#pragma once

#include "github/GitHubEvent.h"
#include "sessions/AgentSession.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

// One small item of a closed-notch wing.
struct NotchIndicator
{
    enum class Kind { needsYou, claude, codex, yourTurn, artwork, ciName, githubUnseen, ciRunning, equalizer };

    Kind kind = Kind::needsYou;
    int count = 0; // needsYou, claude, codex, yourTurn, githubUnseen, ciRunning
    QString name; // ciName
    GitHubEvent::Tone tone = GitHubEvent::Tone::good; // githubUnseen
    std::optional<QString> label; // ciRunning: the running pipeline's name, when shown

    static NotchIndicator needsYou(int n) { return counted(Kind::needsYou, n); }
    static NotchIndicator claude(int n) { return counted(Kind::claude, n); }
    static NotchIndicator codex(int n) { return counted(Kind::codex, n); }
    static NotchIndicator yourTurn(int n) { return counted(Kind::yourTurn, n); }
    static NotchIndicator artwork() { return counted(Kind::artwork, 0); }
    static NotchIndicator ciName(const QString& name);
    static NotchIndicator githubUnseen(int n, GitHubEvent::Tone tone);
    static NotchIndicator ciRunning(int n, std::optional<QString> label);
    static NotchIndicator equalizer() { return counted(Kind::equalizer, 0); }

    // The case name: the same for every payload, so a view keeps its identity
    // while its count changes.
    QString id() const;
    // The width the indicator takes in its wing, for a notch `h` high.
    double width(double notchHeight) const;

    bool operator==(const NotchIndicator& o) const;

private:
    static NotchIndicator counted(Kind kind, int n);
};

size_t qHash(const NotchIndicator& indicator, size_t seed = 0);

// What the closed notch shows: a finished turn, a GitHub event, the indicators
// of both wings, or nothing.
struct NotchActivity
{
    enum class Kind { finished, github, status, none };

    Kind kind = Kind::none;
    std::optional<AgentSession> session; // finished
    std::optional<GitHubEvent> event; // github
    QList<NotchIndicator> left; // status
    QList<NotchIndicator> right; // status

    static NotchActivity finished(const AgentSession& session);
    static NotchActivity github(const GitHubEvent& event);
    static NotchActivity status(QList<NotchIndicator> left, QList<NotchIndicator> right);
    static NotchActivity none() { return {}; }

    // The (left, right) wing widths for a notch `h` high.
    std::pair<double, double> wings(double notchHeight) const;

    bool operator==(const NotchActivity& o) const;
};

// Everything the activity reads from the models, the settings and the notch.
struct ActivityInputs
{
    std::optional<AgentSession> lastCompletion;
    std::optional<GitHubEvent> latest;
    int needsAttention = 0; // sessions waiting for the user
    int pendingPrompts = 0; // approvals + questions
    int claudeWorking = 0;
    int codexWorking = 0;
    int yourTurn = 0;
    bool isPlaying = false;
    bool hasContent = false; // asked only while playing
    std::optional<GitHubEvent::Tone> unseenTone;
    int unseenCount = 0; // read only when the tone is set
    int myRunningCount = 0;
    std::optional<QString> runningLabel;
    bool runningLabelIsFresh = false;
    QVariant notchNames; // the stored "notchNames" object
    double notchHeight = 32; // of the active display (32 without a geometry)
    std::optional<double> rightFreeSpace;

    bool operator==(const ActivityInputs&) const = default;
};

namespace NotchActivities {

NotchActivity compute(const ActivityInputs& in);
// The plain (no label) or labelled composition of both wings.
std::pair<QList<NotchIndicator>, QList<NotchIndicator>> compose(
    const ActivityInputs& in, const std::optional<QString>& label);
double wingWidth(const QList<NotchIndicator>& list, double notchHeight);
std::pair<double, double> balanced(
    const QList<NotchIndicator>& left, const QList<NotchIndicator>& right, double notchHeight);

} // namespace NotchActivities

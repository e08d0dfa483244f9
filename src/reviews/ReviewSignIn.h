#pragma once

#include "reviews/ReviewConfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The account's Claude sign-in, made to last a review before the review starts.
// A review gets a copy of the sign-in without its refresh token: a refresh
// replaces the refresh token, so one inside would leave the account's own
// unusable, and nothing inside may change the account's file. An access token
// that runs out before the review could end is therefore refreshed first,
// outside the sandbox, by the account's own claude, which writes the account's
// file as it always does. That run learns nothing of the pull request: fixed
// arguments, a local command that makes no model call, an empty folder of its
// own, no hook, no MCP server, no tool, no session kept. Refreshes of one
// account run one at a time, and a review that waited for one finds the
// sign-in fresh. Thread-safe; ensure() blocks its caller.
class ReviewSignIn final
{
public:
    struct Run
    {
        QString claude; // the account's claude
        ReviewConfig::Account account;
        QMap<QString, QString> environment; // the program's, which the refresh inherits
        QString folder; // made empty for the refresh; the caller removes it
        qint64 lastsMs = 0; // how long the access token must still hold: the review's time limit
        // Now, by the injected clock when the review started and the time since.
        qint64 clockMs = 0;
        QElapsedTimer since;
        qint64 nowMs() const { return clockMs + (since.isValid() ? since.elapsed() : 0); }
    };

    // None when the sign-in lasts the run, or the run does not sign in with
    // the account's file; the failure text otherwise.
    std::optional<QString> ensure(const Run& run);

    enum class Need {
        nothing, // fresh, or nothing the file's token decides
        refresh,
        signIn, // run out, with no refresh token to refresh it
    };
    // What the credentials file asks for a run that must last until `untilMs`
    // (milliseconds since the epoch, as its claudeAiOauth.expiresAt).
    static Need need(const QByteArray& credentials, qint64 untilMs);

    // The refresh's arguments: print mode on a command claude answers itself.
    static QStringList arguments();
    // The message of a review whose sign-in ran out and stayed so.
    static QString failure(const ReviewConfig::Account& account);

    // Kept beyond the run's time limit: claude refreshes a token due within
    // minutes itself, which it cannot inside.
    static constexpr qint64 kMarginMs = 10 * 60 * 1000;
    static constexpr int kTimeoutMs = 60'000;

private:
    std::shared_ptr<QMutex> lockFor(const QString& account);

    QMutex m_lock; // guards the map
    QHash<QString, std::shared_ptr<QMutex>> m_accounts;
};

#pragma once

#include "reviews/ReviewRecord.h"

#include <QString>
#include <QStringList>

// The user's secrets out of what a review shows and posts: the pull request's
// text steers the model, which can read what the sandbox shows it (the
// account's sign-in among it) and put it into its answer. Removed are the
// values given (the account's tokens, the GitHub token) and anything of a
// known token's shape. Pure, any thread.
namespace ReviewSecrets {

// What stands where a secret was.
QString placeholder();
// The text without the secrets; `found` set when one was removed.
QString removed(const QString& text, const QStringList& known, bool* found = nullptr);
// The verdict without them, its `secretRemoved` set when one was.
ReviewRecord::Verdict removed(const ReviewRecord::Verdict& verdict, const QStringList& known);
// The tokens in a Claude Code credentials file (its OAuth access and refresh tokens).
QStringList credentialTokens(const QByteArray& credentials);

} // namespace ReviewSecrets

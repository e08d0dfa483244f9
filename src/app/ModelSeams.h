#pragma once

#include "cifix/CIFixer.h"
#include "github/RepoAccess.h"
#include "reviews/PRReviews.h"

class Agents;
class GitHubActions;

// What the CI fixer and the review engine ask of the GitHub model and the
// session registry, bound to them: the features stand side by side, so the
// assembly joins them. The models outlive what they are handed to.
namespace ModelSeams {

RepoAccess repoAccess(const GitHubActions& ci);
CIFixer::Models fixer(GitHubActions& ci, Agents& agents);
PRReviews::Models reviews(GitHubActions& ci, Agents& agents);

} // namespace ModelSeams

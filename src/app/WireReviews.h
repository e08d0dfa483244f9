#pragma once

#include <memory>

class AppAssembly;
class CIFixer;
class PRReviews;
class ReviewProfiles;
class ReviewProfilesWindow;

// The CI fixer and the AI reviews, on GitHub's and the agents' models, and the
// review profiles' window.
struct ReviewParts final
{
    explicit ReviewParts(AppAssembly& app);
    ~ReviewParts();

    std::unique_ptr<CIFixer> fixer;
    std::unique_ptr<ReviewProfiles> profiles;
    std::unique_ptr<PRReviews> reviews;
    std::unique_ptr<ReviewProfilesWindow> profilesWindow;

private:
    void makeReviews(AppAssembly& app);
};

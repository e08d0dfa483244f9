/*
 * Builds the CI fixer, the review profiles, the AI reviews and the profiles' window, in an order
 * set by who holds whom. The fixer and the reviews reach GitHub's and the agents' models through
 * ModelSeams, so both models must exist before the constructor runs. Tools and repositories are
 * looked up through callbacks at the time of use, and two signals keep the reviews going
 * afterwards: one from the tools check, one from the pull request polls.
 */
#include "app/WireReviews.h"

#include "app/AppAssembly.h"
#include "app/ModelSeams.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "review_views/ReviewProfilesWindow.h"
#include "reviews/PRReviews.h"
#include "reviews/ReviewFolders.h"
#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewProxy.h"
#include "terminals/EnvironmentCheck.h"
#include "terminals/ProcessRunner.h"

#include <QClipboard>
#include <QGuiApplication>

ReviewParts::ReviewParts(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    EnvironmentCheck* tools = &app.tools();
    CIFixer::Services fixing;
    fixing.defaults = p.defaults;
    fixing.settings = &app.settings();
    fixing.notifier = p.notifier;
    // Asked at each call, so a fix started after the tools check has finished sees its newer
    // result.
    fixing.environment = [tools] { return tools->environment(); };
    fixing.copyText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    fixing.workspace = p.workspace;
    fixing.program = p.environment;
    fixer = std::make_unique<CIFixer>(ModelSeams::fixer(app.ci(), app.agents()), fixing);
    profiles = std::make_unique<ReviewProfiles>(*p.defaults);
    // Must come after the profiles are made: the reviews take their plain pointer, which would
    // still be null before that.
    makeReviews(app);
    ReviewProfilesWindow::Services window;
    // The list is built anew at each call, pairing each repository with its local folder as the
    // GitHub model knows it then.
    window.repoSource = [ci = &app.ci()] {
        QList<ReviewProfilesWindow::RepoFolder> out;
        for (const QString& repo : ci->repos())
            out.append({repo, ci->localFolder(repo)});
        return out;
    };
    window.home = p.environment.home;
    window.variables = p.environment.variables;
    profilesWindow = std::make_unique<ReviewProfilesWindow>(*profiles, window);
}

// Members are destroyed in reverse order of declaration, so the window and the reviews go before
// the profiles they point to.
ReviewParts::~ReviewParts() = default;

void ReviewParts::makeReviews(AppAssembly& app)
{
    const AppPlatform& p = app.platform();
    PRReviews::Services reviewing;
    reviewing.defaults = p.defaults;
    reviewing.settings = &app.settings();
    reviewing.notifier = p.notifier;
    reviewing.profiles = profiles.get();
    reviewing.clock = p.clock;
    reviewing.environment = [tools = &app.tools()] { return tools->environment(); };
    reviewing.folder = ReviewFolders::defaultFolder(p.environment.dataHome);
    reviewing.program = p.environment;
    reviewing.workspace = p.workspace;
    // The search runs when the reviews ask for it, not at start-up, on a copy of the environment
    // taken here.
    reviewing.bubblewrap = [program = p.environment] {
        return ProcessRunner::findExecutable(program, QStringLiteral("bwrap"), {QStringLiteral("/usr/bin/bwrap")});
    };
    reviewing.forwarder = [program = p.environment] {
        return ProcessRunner::findExecutable(program, QStringLiteral("socat"), {QStringLiteral("/usr/bin/socat")});
    };
    // The runs' sockets beside the hook socket, in the folder only the user can enter.
    reviewing.proxy = std::make_shared<ReviewProxy>(p.hookFolder);
    reviews = std::make_unique<PRReviews>(ModelSeams::reviews(app.ci(), app.agents()), reviewing);
    // Runs queued while claude was missing start once the check finds it.
    QObject::connect(&app.tools(), &EnvironmentCheck::environmentChanged, reviews.get(), &PRReviews::runQueued);
    // The reviews of pull requests closed or gone from the polls go after a while.
    QObject::connect(&app.ci(), &GitHubActions::pullRequestsPolled, reviews.get(), &PRReviews::forgetClosed);
}

// Where the application finds GitHub: the environment may point it elsewhere.
#include "app/AppPlatform.h"

#include "app/Logging.h"

// Starts from the public values, which stay in force when the variable is empty or refused. An
// accepted address replaces the API and host, while the public host stays first in remoteHosts.
GitHubConfig AppPlatform::standardGitHub(const Environment& environment)
{
    GitHubConfig c;
    c.api = QUrl(QStringLiteral("https://api.github.com"));
    c.host = GitHubConfig::publicHost();
    c.remoteHosts = {GitHubConfig::publicHost()};
    const QString text = environment.variable(QStringLiteral("QUORBEL_GITHUB_API"));
    if (!text.isEmpty()) {
        if (const auto api = GitHubConfig::apiOverride(text)) {
            c.api = *api;
            c.host = GitHubConfig::hostOf(*api);
            if (!c.remoteHosts.contains(c.host))
                c.remoteHosts.append(c.host);
            // The address's own host can differ from what hostOf() gives; both are then listed,
            // and neither twice.
            if (!c.remoteHosts.contains(api->host()))
                c.remoteHosts.append(api->host());
        } else {
            qCWarning(lcApp) << "QUORBEL_GITHUB_API is neither an https address nor an http address on this"
                                " machine; using the public API";
        }
    }
    c.hostsFile = GitHubConfig::standardHostsFile(environment);
    return c;
}

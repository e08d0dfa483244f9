/*
 * Turns a notification response into at most one route call. The keys are tried in the order fix,
 * url, session, and the first usable one wins; a fix without repo or branch, or a refused address,
 * falls through to the next.
 */
#include "app/NotificationRouter.h"

#include "platform/Dispatch.h"

namespace {

// A missing key gives an invalid QVariant, so it ends as nullopt like a value of another type;
// nothing is converted to text.
std::optional<QString> routedText(const QVariantMap& info, const char* key)
{
    const QVariant v = info.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

} // namespace

NotificationRouter::NotificationRouter(Routes routes)
    : m_routes(std::move(routes))
{
    Q_ASSERT_X(m_routes.fix && m_routes.open && m_routes.session, "NotificationRouter", "every route is required");
}

void NotificationRouter::didReceive(const Notifier::Response& response)
{
    const auto repo = routedText(response.userInfo, "repo");
    const auto branch = routedText(response.userInfo, "branch");
    if (response.actionIdentifier == QLatin1String("fix") && repo && branch) {
        // The closure holds copies of the route and its arguments, so it does not need this router
        // or the response when it runs.
        Dispatch::mainAsync([fix = m_routes.fix, repo = *repo, branch = *branch] { fix(repo, branch); });
        return;
    }
    if (const auto address = routedText(response.userInfo, "url")) {
        const QUrl url(*address, QUrl::StrictMode);
        const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
        if (url.isValid() && web && !url.host().isEmpty()) {
            Dispatch::mainAsync([open = m_routes.open, url] { open(url); });
            return;
        }
    }
    if (const auto session = routedText(response.userInfo, "session")) {
        Dispatch::mainAsync([route = m_routes.session, id = *session] { route(id); });
        return;
    }
}

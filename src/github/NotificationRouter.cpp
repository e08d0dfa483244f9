/*
 * Carries out the user's response to a notification: the "fix" action starts the CI fixer for a
 * repository and branch, and otherwise a web address in the notification's data is opened. Either
 * is handed to Dispatch::mainAsync. A response that offers neither does nothing.
 */
#include "github/NotificationRouter.h"

#include "app/AppModel.h"
#include "notch/NotchPanelController.h"
#include "platform/Dispatch.h"
#include "pr_tabs/CIFixer.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

std::optional<QString> text(const QVariantMap& info, const char* key)
{
    // A missing key gives an invalid QVariant, so it counts as absent, as does a value of another
    // type: the number 42 is not turned into "42".
    const QVariant v = info.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

} // namespace

NotificationRouter& NotificationRouter::shared()
{
    static NotificationRouter* router = new NotificationRouter; // lives until the process ends
    return *router;
}

void NotificationRouter::didReceive(const Notifier::Response& response)
{
    const auto repo = text(response.userInfo, "repo");
    const auto branch = text(response.userInfo, "branch");
    // A "fix" without both values falls through to the address below.
    if (response.actionIdentifier == QLatin1String("fix") && repo && branch) {
        // The model is looked up when the task runs, as it may be gone by then.
        Dispatch::mainAsync([repo = *repo, branch = *branch] {
            if (AppModel* model = AppModel::current())
                model->notch()->fixer()->fix(repo, branch);
        });
        return;
    }
    if (const auto address = text(response.userInfo, "url")) {
        // Strict parsing makes a malformed address invalid instead of repairing it.
        const QUrl url(*address, QUrl::StrictMode);
        // Only web pages: the address comes from outside.
        const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
        if (url.isValid() && web && !url.host().isEmpty()) {
            Dispatch::mainAsync([url] { QDesktopServices::openUrl(url); });
            return;
        }
    }
    // Focusing a finished turn's session ("session") arrives with the session registry's focus.
}

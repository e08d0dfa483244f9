/*
 * Joins the logins, REST and GraphQL parts around one config and one HTTP client, and gives both
 * request parts a clock that detach() can replace.
 */
#include "github/GitHubClient.h"

#include <QMutexLocker>

GitHubClient::GitHubClient(Config config)
    : m_config(std::move(config))
    , m_http(m_config.transferTimeoutMs)
    , m_logins(m_config)
    , m_rest(m_config, m_http, m_logins, [this] { return now(); })
    , m_graphQL(m_config, m_http, m_logins, [this] { return now(); })
{
    Q_ASSERT(m_config.clock);
}

void GitHubClient::detach()
{
    m_logins.detach();
    // now() reads the lent clock under this lock, so a reading under way finishes before the
    // switch.
    QMutexLocker lock(&m_clockLock);
    m_detached = true;
}

void GitHubClient::discover()
{
    m_logins.discover();
    m_rest.forgetFailures();
}

QDateTime GitHubClient::now() const
{
    QMutexLocker lock(&m_clockLock);
    return m_detached ? m_wallClock.now() : m_config.clock->now();
}

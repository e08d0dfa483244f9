/*
 * Keeps the two given pointers without owning them and supplies the fixed button title.
 */
#include "pr_tabs/CIFixer.h"

CIFixer::CIFixer(GitHubActions* ci, Agents* agents, QObject* parent)
    : QObject(parent)
    , m_ci(ci)
    , m_agents(agents)
{
}

CIFixer::~CIFixer() = default;

QString CIFixer::buttonTitle() const
{
    return QStringLiteral("Fix");
}

void CIFixer::fix(const QString&, const QString&) { }

/*
 * Keeps the switch in one plain, unsynchronised bool that starts out on.
 */
#include "platform/ViewTransitions.h"

namespace ViewTransitions {
namespace {

bool g_enabled = true;

} // namespace

bool enabled()
{
    return g_enabled;
}

void setEnabled(bool on)
{
    g_enabled = on;
}

} // namespace ViewTransitions

#include "terminals/EnvironmentCheck.h"

EnvironmentCheck& EnvironmentCheck::shared()
{
    static EnvironmentCheck* check = new EnvironmentCheck; // lives until the process ends
    return *check;
}

void EnvironmentCheck::refresh() { }

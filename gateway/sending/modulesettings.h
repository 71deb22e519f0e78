#pragma once

#include "link/linksettings.h"

#include <QString>

// One module of the gateway: the name that "via", /healthz and /metrics call it by, and its
// link.
struct ModuleSettings
{
    QString name;
    LinkSettings link;
};

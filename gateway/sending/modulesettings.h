#pragma once

#include "gateway/sending/sendingrules.h"
#include "link/linksettings.h"

#include <QString>

// One module of the gateway: the name that "via", /healthz and /metrics call it by, its
// link, and what holds its messages back.
struct ModuleSettings
{
    QString name;
    LinkSettings link;
    SendingRules rules{};
};

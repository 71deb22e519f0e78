#pragma once

#include "gateway/sending/modulesettings.h"

#include <QList>
#include <QStringList>

// The module names a message's "via" may give: this gateway's own and those listed by
// --known-module always, and those that gateways sharing the database ran within the last
// lease, as the lease keeper last read them. Kept in memory, so that a POST never waits for
// the store to know them.
class KnownModules
{
public:
    KnownModules(const QList<ModuleSettings> &own, const QStringList &listed);

    const QStringList &own() const { return m_own; }
    // What the store said was run within the lease.
    void setSeen(const QStringList &seen) { m_seen = seen; }
    // Sorted, each once.
    QStringList names() const;

private:
    QStringList m_own;
    QStringList m_listed;
    QStringList m_seen;
};

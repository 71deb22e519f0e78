/*
 * Joins three lists of module names when asked, so a name found in several of them comes out once.
 */
#include "gateway/sending/knownmodules.h"

KnownModules::KnownModules(const QList<ModuleSettings> &own, const QStringList &listed)
    : m_listed(listed)
{
    for (const ModuleSettings &module : own) {
        m_own.append(module.name);
    }
}

QStringList KnownModules::names() const
{
    QStringList names = m_own + m_listed + m_seen;
    names.sort();
    names.removeDuplicates();
    return names;
}

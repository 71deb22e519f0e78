/*
 * Recognises IPv6 by a colon alone; the address is not validated.
 */
#include "base/endpointtext.h"

QString EndpointText(const QString &address, quint16 port)
{
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(port);
}

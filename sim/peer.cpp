/*
 * Compares peers by link, address and port together, and gives a link's name as text.
 */
#include "sim/peer.h"

bool operator==(const Peer &a, const Peer &b)
{
    return a.link == b.link && a.address == b.address && a.port == b.port;
}

bool operator!=(const Peer &a, const Peer &b)
{
    return !(a == b);
}

QString LinkName(LinkKind link)
{
    return link == LinkKind::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

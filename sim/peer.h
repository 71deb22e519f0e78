#pragma once

#include <QHostAddress>
#include <QString>

enum class LinkKind { Tcp, Udp };

// The other end of one delivery: which link it came over and from where.
struct Peer
{
    LinkKind link = LinkKind::Tcp;
    QHostAddress address;
    quint16 port = 0;
};

bool operator==(const Peer &a, const Peer &b);
bool operator!=(const Peer &a, const Peer &b);

// "TCP" or "UDP".
QString LinkName(LinkKind link);

#pragma once

#include <QString>

class Winsock;

// Where and how to reach the module, as the programs without a window are told it.
struct LinkSettings
{
    QString host;
    quint16 port = 1234;
    bool udp = false;
    // UDP: the port to bind; 0 lets the system pick one.
    quint16 localPort = 0;
};

// "TCP 192.168.1.100:1234", "UDP [::1]:1234": the link as messages name it.
QString LinkText(const LinkSettings &settings);

// Closes winsock and opens it as settings say: Connect for TCP, whose outcome comes as the
// Connect or the Error event, or Bind for UDP. False when a step fails at once;
// winsock.lastErrorBoxText() then says why.
bool OpenLink(Winsock &winsock, const LinkSettings &settings);

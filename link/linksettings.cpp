/*
 * Names a link for messages and applies its settings to a Winsock, closing it first so that the
 * new values meet no open connection.
 */
#include "link/linksettings.h"

#include "base/endpointtext.h"
#include "link/winsock.h"

QString LinkText(const LinkSettings &settings)
{
    return (settings.udp ? QStringLiteral("UDP ") : QStringLiteral("TCP ")) +
           EndpointText(settings.host, settings.port);
}

bool OpenLink(Winsock &winsock, const LinkSettings &settings)
{
    winsock.Close();
    winsock.setRemoteHost(settings.host);
    if (!winsock.setProtocol(settings.udp ? Winsock::ProtocolUdp : Winsock::ProtocolTcp) ||
        !winsock.setRemotePort(settings.port)) {
        return false;
    }
    // TCP leaves localPort unused.
    if (!settings.udp) {
        return winsock.Connect();
    }
    // Bind is not tried when the local port is refused.
    return winsock.setLocalPort(settings.localPort) && winsock.Bind();
}

#pragma once

#include <QString>

#include <optional>

// "127.0.0.1:1234", or "[::1]:1234" for an IPv6 address, so that the port always follows
// the last colon.
QString EndpointText(const QString &address, quint16 port);

// An address and a port as an operator writes them after an option.
struct EndpointParts
{
    // Without its brackets; not yet known to be an address.
    QString address;
    quint16 port = 0;
};

// The other way round: "ADDRESS:PORT" taken apart at its last colon, an address that holds a
// colon (IPv6) in brackets, the port a port text (ConvertPortText) from lowestPort to 65535.
// nullopt when the text is not of that shape. Whether the address is an IP address or a
// name is the caller's to say.
std::optional<EndpointParts> SplitEndpointText(const QString &text, quint16 lowestPort);

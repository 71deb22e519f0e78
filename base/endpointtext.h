#pragma once

#include <QString>

// "127.0.0.1:1234", or "[::1]:1234" for an IPv6 address, so that the port always follows
// the last colon.
QString EndpointText(const QString &address, quint16 port);

#pragma once

#include <QHostAddress>
#include <QUdpSocket>

// A UDP port that nothing on 127.0.0.1 uses right now, for the window's local port.
inline quint16 FreeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        qFatal("no free UDP port: %s", qPrintable(probe.errorString()));
    return probe.localPort();
}

#pragma once

#include "tests/cli/telvorprocess.h"
#include "tests/sim/simprocess.h"

#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>

// What the tests of the real telvor against the real telvor-sim share.

enum class Link { Tcp, Udp };

// --host, --port and, for UDP, --udp: where telvor finds the simulator.
inline QStringList LinkArguments(const SimProcess &sim, Link link)
{
    if (link == Link::Tcp) {
        return {"--host", "127.0.0.1", "--port", QString::number(sim.tcpPort)};
    }
    return {"--host", "127.0.0.1", "--port", QString::number(sim.udpPort), "--udp"};
}

// A UDP port for a telvor process to bind before it starts: the simulator learns a UDP
// peer only from a request, so the listener-to-be must send from its port first. Another
// test could take the port between this probe and the bind; nothing else can give a child
// process its port beforehand.
inline quint16 UdpPortForChild()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0)) {
        qFatal("no free UDP port: %s", qPrintable(probe.errorString()));
    }
    return probe.localPort();
}

inline QString Diagnose(const TelvorProcess &telvor, const SimProcess &sim)
{
    return telvor.transcript() + QStringLiteral("\n--- simulator\n") + sim.transcript();
}

#define VERIFY_RUN(condition) QVERIFY2(condition, qPrintable(Diagnose(telvor, sim)))

inline QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

#pragma once

#include "sms/wiretext.h"
#include "tests/common/testwindow.h"

#include <QNetworkDatagram>

// What the send tests read at the module's end of the link.

// Pressed after the request under test: when its bytes arrive, everything the first
// press sent has arrived too.
inline const QByteArray Sentinel = EncodeWireText(QStringLiteral("003end"));

inline QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

inline void pressSentinel(const TestWindow &w)
{
    w.type("TxtSendNum", QStringLiteral("end"));
    w.type("TxtSendInfo", QString());
    w.press("CmdSend");
}

// Reads the TCP stream until it is as long as expected (or longer).
inline void readStream(QTcpSocket *peer, QByteArray &stream, qsizetype expected)
{
    QTRY_VERIFY((stream += peer->readAll()).size() >= expected);
}

inline void readDatagrams(QUdpSocket &peer, QList<QByteArray> &datagrams, qsizetype expected)
{
    QTRY_VERIFY([&] {
        while (peer.hasPendingDatagrams())
            datagrams.append(peer.receiveDatagram().data());
        return datagrams.size() >= expected;
    }());
}

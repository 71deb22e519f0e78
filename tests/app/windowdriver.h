#pragma once

#include "app/frmmain.h"
#include "app/textbox.h"
#include "link/winsock.h"
#include "tests/common/loopback.h"

#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

// Drives a real FrmMain the way an operator does: typing, clicking and pasting. Every link
// goes to 127.0.0.1 only. Helpers that can fail are void; callers check
// QTest::currentTestFailed() after them.

template <typename Control> Control *control(FrmMain &frm, const char *name)
{
    auto *found = frm.findChild<Control *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

inline Winsock *endpoint(FrmMain &frm)
{
    return control<Winsock>(frm, "Winsock1");
}

inline QString logText(FrmMain &frm)
{
    return TextWithCrLf(control<QPlainTextEdit>(frm, "TxtRecvInfo"));
}

// Replaces the whole text of a line edit or plain text edit by typing.
inline void typeText(QWidget *box, const QString &text)
{
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

inline void click(FrmMain &frm, const char *button)
{
    QTest::mouseClick(control<QAbstractButton>(frm, button), Qt::LeftButton);
}

inline void typeRemote(FrmMain &frm, quint16 port)
{
    typeText(control<QLineEdit>(frm, "TxtIP"), QStringLiteral("127.0.0.1"));
    typeText(control<QLineEdit>(frm, "TxtRemotePort"), QString::number(port));
}

// Connects the window with CmdStart to a server that it starts on 127.0.0.1; *peer is
// the server's end of the connection.
inline void connectTcp(FrmMain &frm, QTcpServer &server, QTcpSocket **peer)
{
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
    typeRemote(frm, server.serverPort());
    click(frm, "CmdStart");
    QTRY_VERIFY(server.hasPendingConnections());
    *peer = server.nextPendingConnection();
    QTRY_COMPARE(endpoint(frm)->State(), Winsock::StateConnected);
}

// Selects UDP and opens it with CmdStart, sending to peer's port on 127.0.0.1.
inline void openUdp(FrmMain &frm, const QUdpSocket &peer)
{
    click(frm, "OptUDP");
    typeRemote(frm, peer.localPort());
    typeText(control<QLineEdit>(frm, "TxtLocalPort"), QString::number(FreeUdpPort()));
    click(frm, "CmdStart");
    QCOMPARE(endpoint(frm)->State(), Winsock::StateOpen);
}

inline void bindPeer(QUdpSocket &peer)
{
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
}

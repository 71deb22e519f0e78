#pragma once

#include "app/frmmain.h"
#include "app/imagelist.h"
#include "app/picturebox.h"
#include "app/textbox.h"
#include "link/winsock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

// The far end of a link that TestWindow::openLink opened: a connection accepted by server,
// or a UDP socket bound on 127.0.0.1.
struct LinkPeer
{
    QTcpServer server;
    QTcpSocket *tcp = nullptr;
    QUdpSocket udp;
};

// A fresh FrmMain driven the way an operator drives it: controls found by name as they
// are found on screen, text typed and pasted and buttons pressed with QTest, every message
// box that opens closed with its OK button and recorded. Every link it opens goes to
// 127.0.0.1. Helpers that can fail report it through QTest; callers check
// QTest::currentTestFailed() where it matters.
class TestWindow
{
public:
    struct SeenBox
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };

    TestWindow()
    {
        QObject::connect(&m_boxTimer, &QTimer::timeout, &frm, [this] { closeOpenBox(); });
        m_boxTimer.start(10);
    }

    template <typename Control> Control *control(const char *name) const
    {
        auto *found = frm.findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("the window has no %s named %s", Control::staticMetaObject.className(), name);
        return found;
    }

    Winsock *winsock() const { return control<Winsock>("Winsock1"); }

    // Replaces the whole text of a line edit or plain text edit by typing it, one key per
    // character, so any printable text can be typed; a line break is a key of its own.
    void type(const char *box, const QString &text) const
    {
        QWidget *widget = clear(box);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype units = text.at(i).isHighSurrogate() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, units),
                                Qt::NoModifier);
            i += units - 1;
        }
    }

    // Replaces the whole text of a line edit or plain text edit by pasting text with Ctrl+V.
    void paste(const char *box, const QString &text) const
    {
        QApplication::clipboard()->setText(text);
        QWidget *widget = control<QWidget>(box);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
    }

    void press(const char *button) const
    {
        QTest::mouseClick(control<QAbstractButton>(button), Qt::LeftButton);
    }

    // TxtIP becomes 127.0.0.1, so that nothing the window opens leaves loopback.
    void typeLoopback(quint16 remotePort) const
    {
        type("TxtIP", QStringLiteral("127.0.0.1"));
        type("TxtRemotePort", QString::number(remotePort));
    }

    // Connects with CmdStart to server, listening on 127.0.0.1 first unless it already
    // listens; *peer becomes the server's end of the connection.
    void connectTcp(QTcpServer &server, QTcpSocket **peer) const
    {
        if (!server.isListening())
            QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));
        typeLoopback(server.serverPort());
        press("CmdStart");
        QTRY_VERIFY(server.hasPendingConnections());
        *peer = server.nextPendingConnection();
        QTRY_COMPARE(winsock()->State(), Winsock::StateConnected);
    }

    // Selects UDP and opens it with CmdStart towards peer, on a local port that the system
    // picks: winsock()->LocalPort() tells it afterwards.
    void openUdp(const QUdpSocket &peer) const
    {
        press("OptUDP");
        typeLoopback(peer.localPort());
        type("TxtLocalPort", QStringLiteral("0"));
        press("CmdStart");
        QCOMPARE(winsock()->State(), Winsock::StateOpen);
        QVERIFY(winsock()->LocalPort() != 0);
    }

    // Opens the link with CmdStart over UDP (towards peer.udp, bound first) or TCP (to
    // peer.server), as udp says.
    void openLink(bool udp, LinkPeer &peer) const
    {
        if (!udp) {
            connectTcp(peer.server, &peer.tcp);
            return;
        }
        QVERIFY2(peer.udp.bind(QHostAddress::LocalHost, 0), qPrintable(peer.udp.errorString()));
        openUdp(peer.udp);
    }

    // The log's text with every line break as CR LF, as the program reads it.
    QString log() const { return TextWithCrLf(control<QPlainTextEdit>("TxtRecvInfo")); }

    // LedOffImage or LedOnImage for the LED picture shown, 0 for anything else.
    int led() const
    {
        const QImage shown = control<PictureBox>("PicState")->picture().toImage();
        for (qint16 index : {LedOffImage, LedOnImage}) {
            if (shown == m_images.ListImage(index).toImage())
                return index;
        }
        return 0;
    }

    // Texts of the boxes closed so far, in the order they opened.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const SeenBox &box : seenBoxes)
            texts.append(box.text);
        return texts;
    }

    FrmMain frm;
    QList<SeenBox> seenBoxes;

private:
    QWidget *clear(const char *box) const
    {
        QWidget *widget = control<QWidget>(box);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_Delete);
        return widget;
    }

    void closeOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenBoxes.append({box->windowTitle(), box->text(), box->standardButtons(), box->icon()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    ImageList m_images;
    QTimer m_boxTimer;
};

/*
 * Takes in the senders' reports in two ways behind the same calls: straight from sockets with no
 * window, or through a real FrmMain worked by simulated clicks and keystrokes. In both, bindUdp()
 * returns the port to send to, connectTcp() takes the port to connect to, and linked() and
 * delivered() are called as the connection and the data come in. The bare receiver keeps just a
 * line count and the last line, while the window's are read back from its log pane.
 */
#include "bench/receivers.h"

#include "app/textbox.h"

#include "link/winsock.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"
#include "sms/wiretext.h"

#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

template <typename Control> Control *Find(QWidget &window, const char *name)
{
    auto *control = window.findChild<Control *>(QLatin1String(name));
    if (!control)
        qFatal("the window has no control %s", name);
    return control;
}

void TypeInto(QWidget &window, const char *name, const QString &text)
{
    auto *edit = Find<QLineEdit>(window, name);
    // Keystrokes go in at the cursor, so text already in the field has to be selected and deleted
    // first or it would mix with the new.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// A UDP port that nothing on loopback uses just now.
quint16 FreeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose. The probe closes on return, which releases the port for the
    // window to bind.
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

} // namespace

BareReceiver::BareReceiver()
{
    QObject::connect(&m_udp, &QUdpSocket::readyRead, &m_udp, [this] { readDatagrams(); });
    QObject::connect(&m_tcp, &QTcpSocket::readyRead, &m_tcp, [this] { readStream(); });
    QObject::connect(&m_tcp, &QTcpSocket::connected, &m_tcp, [this] { linked(); });
}

quint16 BareReceiver::bindUdp()
{
    m_udp.bind(QHostAddress::LocalHost, 0);
    return m_udp.localPort();
}

void BareReceiver::connectTcp(quint16 port)
{
    m_tcp.connectToHost(QHostAddress::LocalHost, port);
}

int BareReceiver::receiveBufferBytes()
{
    return m_udp.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

void BareReceiver::readDatagrams()
{
    while (m_udp.hasPendingDatagrams())
        handle(m_udp.receiveDatagram().data());
}

void BareReceiver::readStream()
{
    // Whatever has arrived is handled as one report, so this relies on the sender having no more
    // than one under way.
    handle(m_tcp.readAll());
}

void BareReceiver::handle(const QByteArray &delivery)
{
    // A delivery that does not parse adds no line but still counts as delivered.
    if (const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(delivery))) {
        m_lastLine = (ReportLineText(*report) + CrLf);
        ++m_lines;
    }
    delivered();
}

WindowReceiver::WindowReceiver()
{
    m_log = Find<QPlainTextEdit>(m_window, "TxtRecvInfo");
    auto *endpoint = m_window.findChild<Winsock *>(QStringLiteral("Winsock1"));
    if (!endpoint)
        qFatal("the window has no endpoint Winsock1");
    // Connected after the window's own handler, so it runs once the line is in the log.
    QObject::connect(endpoint, &Winsock::DataArrival, endpoint, [this] { delivered(); });
    QObject::connect(endpoint, &Winsock::ConnectEvent, endpoint, [this] { linked(); });
    m_window.show();
}

quint16 WindowReceiver::bindUdp()
{
    const quint16 port = FreeUdpPort();
    Find<QRadioButton>(m_window, "OptUDP")->click();
    TypeInto(m_window, "TxtIP", QStringLiteral("127.0.0.1"));
    TypeInto(m_window, "TxtLocalPort", QString::number(port));
    Find<QPushButton>(m_window, "CmdStart")->click();
    return port;
}

void WindowReceiver::connectTcp(quint16 port)
{
    // No mode button is clicked here, so the window must still be in the mode it opened in.
    TypeInto(m_window, "TxtIP", QStringLiteral("127.0.0.1"));
    TypeInto(m_window, "TxtRemotePort", QString::number(port));
    Find<QPushButton>(m_window, "CmdStart")->click();
}

int WindowReceiver::lineCount() const
{
    return int(TextWithCrLf(m_log).count(QStringLiteral("\r\n")));
}

QString WindowReceiver::lastLine() const
{
    const QString text = TextWithCrLf(m_log);
    // The search starts at the third character from the end, to skip the closing CR LF. In
    // "ab\r\ncd\r\n" it starts at 5, finds the break at 3 and returns "cd\r\n" from 4; with a
    // single line it finds none, and -1 + 1 gives the whole text.
    const qsizetype start = text.lastIndexOf(u'\n', -3) + 1;
    return text.mid(start);
}

int WindowReceiver::receiveBufferBytes()
{
    // The endpoint's bound socket is its child.
    for (QUdpSocket *socket : m_window.findChildren<QUdpSocket *>()) {
        if (socket->state() == QAbstractSocket::BoundState)
            return socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    }
    // Reached when no socket is bound, as in a TCP run.
    return 0;
}

/*
 * Turns clicks on the start and mode buttons into calls on the shared socket endpoint, and the
 * endpoint's events back into captions, LED requests and message boxes. A press picks TCP or UDP
 * from the mode buttons, then opens or closes depending on the endpoint's state. Opening closes
 * the old socket, copies the address fields, then connects or binds. TCP lights the LED only when
 * the connect event arrives, UDP as soon as the bind succeeds.
 */
#include "app/linkcontrol.h"

#include "app/imagelist.h"
#include "base/porttext.h"
#include "link/linkerror.h"
#include "link/winsock.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Each caption names what the next press will do, so the closed captions offer to open.
const QString TcpClosedCaption = QStringLiteral("连接网络");
const QString TcpOpenCaption = QStringLiteral("断开网络");
const QString UdpClosedCaption = QStringLiteral("开启UDP");
const QString UdpOpenCaption = QStringLiteral("关闭UDP");

// A text that is not a port leaves the endpoint's previous port in place.
void writePort(Winsock *winsock, bool (Winsock::*setPort)(qint32), const QLineEdit *text)
{
    if (const std::optional<qint32> port = ConvertPortText(text->text()))
        (winsock->*setPort)(*port);
}

} // namespace

LinkControl::LinkControl(Winsock *winsock, const LinkControls &controls, QObject *parent)
    : QObject(parent), Winsock1(winsock), m_controls(controls)
{
    connect(m_controls.CmdStart, &QPushButton::clicked, this, &LinkControl::CmdStart_Click);
    connect(m_controls.OptTCP, &QRadioButton::clicked, this, &LinkControl::OptTCP_Click);
    connect(m_controls.OptUDP, &QRadioButton::clicked, this, &LinkControl::OptUDP_Click);
    connect(Winsock1, &Winsock::ConnectEvent, this, &LinkControl::Winsock1_Connect);
    connect(Winsock1, &Winsock::Error, this, &LinkControl::Winsock1_Error);
}

// Two blocks, TCP then UDP; the exclusive mode buttons make only one of them act.
void LinkControl::CmdStart_Click()
{
    if (m_controls.OptTCP->isChecked()) {
        if (linkIsOpen())
            closeTcp();
        else
            openTcp();
    }
    if (m_controls.OptUDP->isChecked()) {
        if (linkIsOpen())
            closeUdp();
        else
            openUdp();
    }
}

void LinkControl::OptTCP_Click()
{
    selectMode(Winsock::ProtocolTcp, TcpClosedCaption);
}

void LinkControl::OptUDP_Click()
{
    selectMode(Winsock::ProtocolUdp, UdpClosedCaption);
}

void LinkControl::Winsock1_Connect()
{
    emit showLedImage(LedOnImage);
    m_controls.CmdStart->setText(TcpOpenCaption);
}

void LinkControl::Winsock1_Error(qint16 number, const QString &description)
{
    emit showMessage(BuildErrorBoxText(number, description));
}

bool LinkControl::linkIsOpen() const
{
    const qint16 state = Winsock1->State();
    // A link the peer ended counts as not open, so the next press reconnects instead of closing; a
    // state such as connecting counts as open, so a press then closes it.
    return state != Winsock::StateClosed && state != Winsock::StatePeerClosed;
}

// The LED is left alone: it lights on the Connect event, and stays lit when a
// connection that the peer ended is made anew.
void LinkControl::openTcp()
{
    // The endpoint may still be in the peer-closed state here, so it is closed before the new
    // address is set.
    Winsock1->Close();
    copyAddress();
    Winsock1->Connect();
    m_controls.CmdStart->setText(TcpOpenCaption);
    // The other mode stays locked until showClosedLook, so the protocol cannot be switched under a
    // link in use.
    m_controls.OptUDP->setEnabled(false);
}

void LinkControl::closeTcp()
{
    Winsock1->Close();
    showClosedLook(TcpClosedCaption);
}

void LinkControl::openUdp()
{
    Winsock1->Close();
    copyAddress();
    // Only UDP takes the local port from its box; the TCP path never reads it.
    writePort(Winsock1, &Winsock::setLocalPort, m_controls.TxtLocalPort);
    if (!Winsock1->Bind()) {
        // A socket that did not open must not look open.
        showClosedLook(UdpClosedCaption);
        emit showMessage(Winsock1->lastErrorBoxText());
        return;
    }
    m_controls.CmdStart->setText(UdpOpenCaption);
    m_controls.OptTCP->setEnabled(false);
    emit showLedImage(LedOnImage);
}

void LinkControl::closeUdp()
{
    Winsock1->Close();
    showClosedLook(UdpClosedCaption);
}

void LinkControl::showClosedLook(const QString &caption)
{
    emit showLedImage(LedOffImage);
    m_controls.CmdStart->setText(caption);
    // Enables both buttons whichever one was locked, so TCP, UDP and a failed bind share this
    // reset.
    m_controls.OptTCP->setEnabled(true);
    m_controls.OptUDP->setEnabled(true);
}

void LinkControl::copyAddress()
{
    Winsock1->setRemoteHost(m_controls.TxtIP->text());
    writePort(Winsock1, &Winsock::setRemotePort, m_controls.TxtRemotePort);
}

void LinkControl::selectMode(qint32 protocol, const QString &caption)
{
    m_controls.CmdStart->setText(caption);
    // Clicking the mode already selected rewrites the caption but skips the setter.
    if (Winsock1->Protocol() != protocol)
        Winsock1->setProtocol(protocol);
}

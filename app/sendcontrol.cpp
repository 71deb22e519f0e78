#include "app/sendcontrol.h"

#include "app/textbox.h"
#include "link/winsock.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

QString DisconnectedWarning()
{
    return QStringLiteral("网络连接已经断开\uFF0C请重新连接\uFF01");
}

} // namespace

SendControl::SendControl(Winsock *winsock, const SendControls &controls, QObject *parent)
    : QObject(parent), Winsock1(winsock), m_controls(controls)
{
    connect(m_controls.CmdSend, &QPushButton::clicked, this, &SendControl::CmdSend_Click);
    connect(m_controls.TxtSendInfo, &QPlainTextEdit::textChanged, this,
            &SendControl::TxtSendInfo_Change);
}

void SendControl::CmdSend_Click()
{
    const QString request =
        BuildSendRequest(m_controls.TxtSendNum->text(), TextWithCrLf(m_controls.TxtSendInfo));
    const QByteArray bytes = EncodeWireText(request);
    if (!sendGateOpen()) {
        emit showMessage(DisconnectedWarning());
        return;
    }
    // A send refused at the call gets the same box as a failure the link meets later.
    if (!Winsock1->SendData(bytes)) {
        emit showMessage(Winsock1->lastErrorBoxText());
    }
}

void SendControl::TxtSendInfo_Change()
{
    m_controls.Label3->setText(QString::number(TextWithCrLf(m_controls.TxtSendInfo).size()));
}

// Reads all three every time: the mode button, the endpoint's protocol and its state.
bool SendControl::sendGateOpen() const
{
    const bool udpSelected = m_controls.OptUDP->isChecked();
    const qint32 protocol = Winsock1->Protocol();
    const qint16 state = Winsock1->State();
    return (udpSelected && protocol == Winsock::ProtocolUdp) || state == Winsock::StateConnected;
}

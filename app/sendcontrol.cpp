#include "app/sendcontrol.h"

#include "app/textbox.h"
#include "link/linkerror.h"
#include "link/winsock.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

namespace {

QString DisconnectedWarning()
{
    return QStringLiteral("网络连接已经断开\uFF0C请重新连接\uFF01");
}

} // namespace

SendControl::SendControl(Winsock *winsock, const SendControls &controls,
                         std::function<void(const QString &)> showMessage, QObject *parent)
    : QObject(parent), m_winsock(winsock), m_controls(controls),
      m_showMessage(std::move(showMessage))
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
        m_showMessage(DisconnectedWarning());
        return;
    }
    // A send refused at the call gets the same box as a failure the link meets later.
    if (!m_winsock->SendData(bytes)) {
        m_showMessage(BuildErrorBoxText(qint16(m_winsock->lastErrorNumber()),
                                        m_winsock->lastErrorDescription()));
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
    const qint32 protocol = m_winsock->Protocol();
    const qint16 state = m_winsock->State();
    return (udpSelected && protocol == Winsock::ProtocolUdp) || state == Winsock::StateConnected;
}

#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class Winsock;

// The window's controls that the send panel reads and writes.
struct SendControls
{
    QLineEdit *TxtSendNum = nullptr;
    QPlainTextEdit *TxtSendInfo = nullptr;
    QRadioButton *OptUDP = nullptr;
    QLabel *Label3 = nullptr;
    QPushButton *CmdSend = nullptr;
};

// The send panel's two handlers: sending one request on a click of CmdSend, and keeping the
// counter Label3 equal to the length of the message text.
class SendControl : public QObject
{
    Q_OBJECT
public:
    SendControl(Winsock *winsock, const SendControls &controls,
                std::function<void(const QString &)> showMessage, QObject *parent = nullptr);

public slots:
    void CmdSend_Click();
    void TxtSendInfo_Change();

private:
    bool sendGateOpen() const;

    Winsock *m_winsock = nullptr;
    SendControls m_controls;
    std::function<void(const QString &)> m_showMessage;
};

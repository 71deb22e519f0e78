#pragma once

#include <QObject>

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
// counter Label3 equal to the length of the message text. The window shows the message
// boxes it asks for.
class SendControl : public QObject
{
    Q_OBJECT
public:
    SendControl(Winsock *winsock, const SendControls &controls, QObject *parent);

signals:
    void showMessage(const QString &text);

public slots:
    void CmdSend_Click();
    void TxtSendInfo_Change();

private:
    bool sendGateOpen() const;

    Winsock *Winsock1 = nullptr;
    SendControls m_controls;
};

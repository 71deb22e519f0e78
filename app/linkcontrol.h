#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QPushButton;
class QRadioButton;
class Winsock;

// The window's controls that the link control reads and writes.
struct LinkControls
{
    QRadioButton *OptTCP = nullptr;
    QRadioButton *OptUDP = nullptr;
    QLineEdit *TxtIP = nullptr;
    QLineEdit *TxtRemotePort = nullptr;
    QLineEdit *TxtLocalPort = nullptr;
    QPushButton *CmdStart = nullptr;
};

// Opens and closes the link with CmdStart, switches between TCP and UDP, and shows the
// endpoint's Connect and Error events. It keeps no state: every press decides afresh
// from the selected mode button and the endpoint's State. The window shows the LED and
// the message boxes it asks for.
class LinkControl : public QObject
{
    Q_OBJECT
public:
    LinkControl(Winsock *winsock, const LinkControls &controls, QObject *parent);

signals:
    void showLedImage(qint16 index);
    void showMessage(const QString &text);

public slots:
    void CmdStart_Click();
    void OptTCP_Click();
    void OptUDP_Click();
    void Winsock1_Connect();
    void Winsock1_Error(qint16 number, const QString &description);

private:
    bool linkIsOpen() const;
    void openTcp();
    void closeTcp();
    void openUdp();
    void closeUdp();
    void showClosedLook(const QString &caption);
    void copyAddress();
    void selectMode(qint32 protocol, const QString &caption);

    Winsock *Winsock1 = nullptr;
    LinkControls m_controls;
};

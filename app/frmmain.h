#pragma once

#include "app/imagelist.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class PictureBox;
class Winsock;

// The program's only window. It creates every control at its fixed place, the LED
// pictures and the socket endpoint, and hands each handler class the controls it uses.
class FrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit FrmMain(QWidget *parent = nullptr);

    // Shows LED picture LedOffImage or LedOnImage in PicState.
    void ShowLedImage(qint16 index);
    // The program's one message box: modal, OK only, no icon, titled with the application title.
    void ShowMessage(const QString &text);

    static QString applicationTitle();

private:
    void createNetSetFrame();
    void createSendFrame();
    void createRecvFrame();
    void applySettings();
    void setTabOrder();
    void Form_Load();

    QGroupBox *FrameNetSet = nullptr;
    QGroupBox *FrameMode = nullptr;
    QRadioButton *OptTCP = nullptr;
    QRadioButton *OptUDP = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *TxtIP = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *TxtRemotePort = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *TxtLocalPort = nullptr;
    PictureBox *PicState = nullptr;
    QPushButton *CmdStart = nullptr;

    QGroupBox *FrameSend = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *TxtSendNum = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label3 = nullptr;
    QPlainTextEdit *TxtSendInfo = nullptr;
    QPushButton *CmdSend = nullptr;

    QGroupBox *FrameRecv = nullptr;
    QPlainTextEdit *TxtRecvInfo = nullptr;

    ImageList ImageList1;
    Winsock *Winsock1 = nullptr;
};

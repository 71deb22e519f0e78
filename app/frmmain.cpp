#include "app/frmmain.h"

#include "app/linkcontrol.h"
#include "app/logcontrol.h"
#include "app/picturebox.h"
#include "app/repaintpacer.h"
#include "app/sendcontrol.h"
#include "link/winsock.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

namespace {

constexpr int TwipsPerPixel = 15;

// Creates a named control inside `container` at a place given in twips, measured from the
// container's outer top-left corner (a frame's caption line included).
template <typename Control>
Control *place(QWidget *container, const char *name, int left, int top, int width, int height)
{
    auto *control = new Control(container);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel,
                         height / TwipsPerPixel);
    return control;
}

void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Of an exclusive pair of option buttons only the selected one is a tab stop.
void keepSelectedAsTabStop(QRadioButton *button)
{
    auto update = [button](bool checked) {
        button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
    };
    update(button->isChecked());
    QObject::connect(button, &QRadioButton::toggled, button, update);
}

} // namespace

FrmMain::FrmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Telvor例子程序(V2.0)"));
    setWindowIcon(QIcon(QStringLiteral(":/images/telvor-embed.png")));
    resize(7665 / TwipsPerPixel, 6165 / TwipsPerPixel);

    createNetSetFrame();
    createSendFrame();
    createRecvFrame();
    applySettings();
    setTabOrder();

    Winsock1 = new Winsock(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));

    Form_Load();
    TxtSendNum->setFocus();
    // A burst of reports changes the log, the address fields and the scroll bar in every
    // turn; painting them once per turn would cost more than the reports themselves.
    new RepaintPacer(this);

    auto *sendControl =
        new SendControl(Winsock1, {TxtSendNum, TxtSendInfo, OptUDP, Label3, CmdSend}, this);
    connect(sendControl, &SendControl::showMessage, this, &FrmMain::ShowMessage);
    new LogControl(Winsock1, {TxtIP, TxtRemotePort, TxtRecvInfo}, this);
    auto *linkControl = new LinkControl(
        Winsock1, {OptTCP, OptUDP, TxtIP, TxtRemotePort, TxtLocalPort, CmdStart}, this);
    connect(linkControl, &LinkControl::showMessage, this, &FrmMain::ShowMessage);
    connect(linkControl, &LinkControl::showLedImage, this, &FrmMain::ShowLedImage);
}

QString FrmMain::applicationTitle()
{
    return QStringLiteral("Telvor-Embed");
}

void FrmMain::createNetSetFrame()
{
    FrameNetSet = place<QGroupBox>(this, "FrameNetSet", 240, 240, 3015, 2655);
    FrameMode = place<QGroupBox>(FrameNetSet, "FrameMode", 240, 240, 2535, 615);
    OptTCP = place<QRadioButton>(FrameMode, "OptTCP", 240, 240, 1095, 255);
    OptUDP = place<QRadioButton>(FrameMode, "OptUDP", 1320, 240, 975, 255);
    Label4 = place<QLabel>(FrameNetSet, "Label4", 240, 975, 615, 255);
    TxtIP = place<QLineEdit>(FrameNetSet, "TxtIP", 1200, 960, 1575, 285);
    Label6 = place<QLabel>(FrameNetSet, "Label6", 240, 1335, 975, 255);
    TxtRemotePort = place<QLineEdit>(FrameNetSet, "TxtRemotePort", 1200, 1320, 1575, 285);
    Label7 = place<QLabel>(FrameNetSet, "Label7", 240, 1695, 975, 255);
    TxtLocalPort = place<QLineEdit>(FrameNetSet, "TxtLocalPort", 1200, 1680, 1575, 285);
    PicState = place<PictureBox>(FrameNetSet, "PicState", 600, 2220, 255, 255);
    CmdStart = place<QPushButton>(FrameNetSet, "CmdStart", 1200, 2160, 1215, 375);

    FrameNetSet->setTitle(QStringLiteral("网络设置"));
    OptTCP->setText(QStringLiteral("TCP"));
    OptUDP->setText(QStringLiteral("UDP"));
    OptTCP->setChecked(true);
    Label4->setText(QStringLiteral("IP地址:"));
    TxtIP->setText(QStringLiteral("192.168.1.100"));
    Label6->setText(QStringLiteral("远程端口:"));
    TxtRemotePort->setText(QStringLiteral("1234"));
    Label7->setText(QStringLiteral("本地端口:"));
    TxtLocalPort->setText(QStringLiteral("1000"));
    CmdStart->setText(QStringLiteral("连接网络"));
}

void FrmMain::createSendFrame()
{
    FrameSend = place<QGroupBox>(this, "FrameSend", 240, 3000, 3015, 3015);
    Label1 = place<QLabel>(FrameSend, "Label1", 240, 360, 975, 255);
    TxtSendNum = place<QLineEdit>(FrameSend, "TxtSendNum", 1320, 345, 1455, 285);
    Label2 = place<QLabel>(FrameSend, "Label2", 240, 720, 975, 255);
    Label5 = place<QLabel>(FrameSend, "Label5", 1800, 750, 495, 255);
    Label3 = place<QLabel>(FrameSend, "Label3", 2280, 720, 495, 255);
    TxtSendInfo = place<QPlainTextEdit>(FrameSend, "TxtSendInfo", 240, 1080, 2535, 1335);
    CmdSend = place<QPushButton>(FrameSend, "CmdSend", 840, 2520, 1215, 375);

    FrameSend->setTitle(QStringLiteral("发送短信"));
    Label1->setText(QStringLiteral("对方号码:"));
    TxtSendNum->setText(QStringLiteral("13912345678"));
    Label2->setText(QStringLiteral("短信内容:"));
    Label5->setText(QStringLiteral("字数"));
    // The start-up count of the start-up text; nothing computes it before the first change.
    Label3->setText(QStringLiteral("2"));
    TxtSendInfo->setPlainText(QStringLiteral("你好"));
    CmdSend->setText(QStringLiteral("发送"));
}

void FrmMain::createRecvFrame()
{
    FrameRecv = place<QGroupBox>(this, "FrameRecv", 3480, 240, 3975, 5775);
    TxtRecvInfo = place<QPlainTextEdit>(FrameRecv, "TxtRecvInfo", 120, 360, 3735, 5295);
    FrameRecv->setTitle(QStringLiteral("接收到的短信"));
}

void FrmMain::applySettings()
{
    setTextColour(Label3, QPalette::WindowText, QColor(255, 0, 0));
    Label3->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label3->setLineWidth(1);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setAccessibleName(Label5->text());

    // Qt cuts a line edit at 32,767 characters by default; no box here limits its text.
    for (QLineEdit *box : {TxtIP, TxtRemotePort, TxtLocalPort, TxtSendNum})
        box->setMaxLength(std::numeric_limits<int>::max());

    TxtSendInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TxtSendInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TxtSendInfo->setTabChangesFocus(true);

    setTextColour(TxtRecvInfo, QPalette::Text, QColor(0, 0, 255));
    // Long lines wrap anywhere: the default (at a word, else anywhere) lays out a run with
    // no break point in time quadratic in its length, and a report can be one such run. The
    // log's lines are mostly Chinese, which breaks between any two characters anyway.
    TxtRecvInfo->setWordWrapMode(QTextOption::WrapAnywhere);
    TxtRecvInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxtRecvInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TxtRecvInfo->setTabChangesFocus(true);
    // The log scrolls by a line in every turn that adds one. An opaque viewport is scrolled by
    // copying its pixels in the window's buffer there and then, in every turn, although the
    // window paints only every 16 ms; a see-through one in front of the pane's own white is
    // only marked for the next paint, like every other change.
    TxtRecvInfo->setBackgroundRole(QPalette::Base);
    TxtRecvInfo->setAutoFillBackground(true);
    TxtRecvInfo->viewport()->setAutoFillBackground(false);

    // Labels name their text boxes for assistive technology; no text carries an access key.
    Label4->setBuddy(TxtIP);
    Label6->setBuddy(TxtRemotePort);
    Label7->setBuddy(TxtLocalPort);
    Label1->setBuddy(TxtSendNum);
    Label2->setBuddy(TxtSendInfo);

    keepSelectedAsTabStop(OptTCP);
    keepSelectedAsTabStop(OptUDP);
}

void FrmMain::setTabOrder()
{
    const QList<QWidget *> order{TxtSendNum,    TxtSendInfo, TxtRecvInfo, TxtIP,
                                 TxtRemotePort, OptUDP,      OptTCP,      CmdStart,
                                 CmdSend,       PicState,    TxtLocalPort};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

void FrmMain::Form_Load()
{
    ShowLedImage(LedOffImage);
}

void FrmMain::ShowLedImage(qint16 index)
{
    PicState->setPicture(ImageList1.ListImage(index));
}

void FrmMain::ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

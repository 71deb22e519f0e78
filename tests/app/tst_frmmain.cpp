#include "app/frmmain.h"
#include "app/picturebox.h"
#include "tests/common/modalbox.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

class TestFrmMain : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void startUpState();
    void startUpTexts_data();
    void startUpTexts();
    void placesInWindow_data();
    void placesInWindow();
    void resizeMovesNothing();
    void windowBoxes();
    void textColoursAndCounterFrame();
    void labelsNameTheirBoxes_data();
    void labelsNameTheirBoxes();
    void tabCycle();
    void tabSkipsUnselectedModeButton();
    void ledPixels_data();
    void ledPixels();
    void ledDrawnAtTopLeft();
    void messageBox();
    void programIcon();
};

namespace {

QString textOf(QWidget *widget)
{
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        return box->title();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget))
        return edit->toPlainText();
    return {};
}

// The window's own controls, without the parts that Qt builds inside some of them.
QList<QWidget *> namedControls(FrmMain &frm)
{
    QList<QWidget *> controls;
    for (QWidget *child : frm.findChildren<QWidget *>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
            controls.append(child);
    }
    return controls;
}

QWidget *control(FrmMain &frm, const char *name)
{
    auto *widget = frm.findChild<QWidget *>(QLatin1String(name));
    if (!widget)
        qWarning("no control %s", name);
    return widget;
}

} // namespace

void TestFrmMain::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestFrmMain::startUpState()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowActive(&frm));

    auto *picState = frm.findChild<PictureBox *>("PicState");
    QVERIFY(picState);
    QCOMPARE(picState->picture().toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(":/images/led1.png").convertToFormat(QImage::Format_ARGB32));
    QVERIFY(frm.findChild<QRadioButton *>("OptTCP")->isChecked());
    QVERIFY(!frm.findChild<QRadioButton *>("OptUDP")->isChecked());
    QCOMPARE(QApplication::focusWidget(), control(frm, "TxtSendNum"));
    QCOMPARE(frm.size(), QSize(511, 411));
    QCOMPARE(frm.windowTitle(), QString("Telvor例子程序(V2.0)"));
    const QList<QWidget *> controls = namedControls(frm);
    QCOMPARE(controls.size(), 22);
    for (QWidget *child : controls) {
        QVERIFY2(child->isVisible() && child->isEnabled(), qPrintable(child->objectName()));
        QVERIFY2(child->toolTip().isEmpty(), qPrintable(child->objectName()));
    }
}

void TestFrmMain::startUpTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const QList<QPair<const char *, QString>> rows{
        {"FrameNetSet", "网络设置"}, {"FrameMode", ""},         {"OptTCP", "TCP"},
        {"OptUDP", "UDP"},           {"Label4", "IP地址:"},     {"TxtRemotePort", "1234"},
        {"Label6", "远程端口:"},     {"Label7", "本地端口:"},   {"TxtLocalPort", "1000"},
        {"CmdStart", "连接网络"},    {"FrameSend", "发送短信"}, {"Label1", "对方号码:"},
        {"Label2", "短信内容:"},     {"Label5", "字数"},        {"Label3", "2"},
        {"TxtSendInfo", "你好"},     {"CmdSend", "发送"},       {"FrameRecv", "接收到的短信"},
        {"TxtRecvInfo", ""},
    };
    for (const auto &[name, text] : rows)
        QTest::newRow(name) << QString(name) << text;
}

void TestFrmMain::startUpTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    FrmMain frm;
    auto *widget = frm.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(textOf(widget), text);
}

void TestFrmMain::placesInWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    // Window coordinates: a wrong frame offset shows in the nested controls.
    QTest::newRow("FrameNetSet") << "FrameNetSet" << QRect(16, 16, 201, 177);
    QTest::newRow("OptTCP") << "OptTCP" << QRect(48, 48, 73, 17);
    QTest::newRow("OptUDP") << "OptUDP" << QRect(120, 48, 65, 17);
    QTest::newRow("TxtIP") << "TxtIP" << QRect(96, 80, 105, 19);
    QTest::newRow("TxtLocalPort") << "TxtLocalPort" << QRect(96, 128, 105, 19);
    QTest::newRow("PicState") << "PicState" << QRect(56, 164, 17, 17);
    QTest::newRow("CmdStart") << "CmdStart" << QRect(96, 160, 81, 25);
    QTest::newRow("TxtSendNum") << "TxtSendNum" << QRect(104, 223, 97, 19);
    QTest::newRow("Label3") << "Label3" << QRect(168, 248, 33, 17);
    QTest::newRow("TxtSendInfo") << "TxtSendInfo" << QRect(32, 272, 169, 89);
    QTest::newRow("CmdSend") << "CmdSend" << QRect(72, 368, 81, 25);
    QTest::newRow("TxtRecvInfo") << "TxtRecvInfo" << QRect(240, 40, 249, 353);
}

void TestFrmMain::placesInWindow()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    FrmMain frm;
    auto *widget = frm.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QRect(widget->mapTo(&frm, QPoint(0, 0)), widget->size()), rect);
}

void TestFrmMain::resizeMovesNothing()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QMap<QString, QRect> before;
    for (QWidget *child : namedControls(frm))
        before.insert(child->objectName(), child->geometry());
    frm.resize(800, 600);
    QTRY_COMPARE(frm.size(), QSize(800, 600));
    frm.resize(200, 150);
    QTRY_COMPARE(frm.size(), QSize(200, 150));
    for (QWidget *child : namedControls(frm))
        QCOMPARE(child->geometry(), before.value(child->objectName()));
}

void TestFrmMain::windowBoxes()
{
    FrmMain frm;
    const Qt::WindowFlags flags = frm.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!frm.layout());
    for (QWidget *child : namedControls(frm))
        QVERIFY2(!child->layout(), qPrintable(child->objectName()));
}

void TestFrmMain::textColoursAndCounterFrame()
{
    FrmMain frm;
    auto *counter = frm.findChild<QLabel *>("Label3");
    QCOMPARE(counter->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(counter->frameShape(), QFrame::Box);
    QCOMPARE(counter->alignment(), Qt::AlignCenter);
    auto *log = frm.findChild<QPlainTextEdit *>("TxtRecvInfo");
    QCOMPARE(log->palette().color(QPalette::Text), QColor(0, 0, 255));
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!log->isReadOnly());
    auto *message = frm.findChild<QPlainTextEdit *>("TxtSendInfo");
    QCOMPARE(message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(message->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

void TestFrmMain::labelsNameTheirBoxes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("TxtIP") << "TxtIP"
                           << "IP地址:";
    QTest::newRow("TxtRemotePort") << "TxtRemotePort"
                                   << "远程端口:";
    QTest::newRow("TxtLocalPort") << "TxtLocalPort"
                                  << "本地端口:";
    QTest::newRow("TxtSendNum") << "TxtSendNum"
                                << "对方号码:";
    QTest::newRow("TxtSendInfo") << "TxtSendInfo"
                                 << "短信内容:";
    QTest::newRow("Label3") << "Label3"
                            << "字数";
}

void TestFrmMain::labelsNameTheirBoxes()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QAccessibleInterface *box =
        QAccessible::queryAccessibleInterface(control(frm, qPrintable(name)));
    QVERIFY(box);
    QCOMPARE(box->text(QAccessible::Name), accessibleName);
    // Naming a box adds no access key to any text.
    for (QWidget *child : namedControls(frm))
        QVERIFY2(!textOf(child).contains('&'), qPrintable(child->objectName()));
}

void TestFrmMain::tabCycle()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowActive(&frm));
    const QStringList order{"TxtSendNum",    "TxtSendInfo",  "TxtRecvInfo", "TxtIP",
                            "TxtRemotePort", "OptTCP",       "CmdStart",    "CmdSend",
                            "PicState",      "TxtLocalPort", "TxtSendNum"};
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i));
    }
}

void TestFrmMain::tabSkipsUnselectedModeButton()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowActive(&frm));
    frm.findChild<QRadioButton *>("OptUDP")->setChecked(true);
    control(frm, "TxtRemotePort")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("OptUDP"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("CmdStart"));
}

void TestFrmMain::ledPixels_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QColor>("colour");
    const QColor clear(0, 0, 0, 0);
    const QColor grey(128, 128, 128);
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    for (const auto &[file, body] :
         {std::pair{"led1", QColor(0, 128, 0)}, std::pair{"led2", QColor(0, 255, 0)}}) {
        const QString path = QString(":/images/%1.png").arg(file);
        QTest::addRow("%s body", file) << path << QPoint(8, 8) << body;
        QTest::addRow("%s body below highlight", file) << path << QPoint(5, 7) << body;
        QTest::addRow("%s highlight", file) << path << QPoint(6, 4) << white;
        QTest::addRow("%s highlight tip", file) << path << QPoint(4, 7) << white;
        QTest::addRow("%s outline top", file) << path << QPoint(7, 0) << black;
        QTest::addRow("%s outline left", file) << path << QPoint(0, 7) << black;
        QTest::addRow("%s ring", file) << path << QPoint(13, 8) << grey;
        QTest::addRow("%s corner", file) << path << QPoint(0, 0) << clear;
        QTest::addRow("%s outside outline", file) << path << QPoint(4, 0) << clear;
        QTest::addRow("%s row 15", file) << path << QPoint(7, 15) << clear;
        QTest::addRow("%s column 15", file) << path << QPoint(15, 7) << clear;
    }
}

void TestFrmMain::ledPixels()
{
    QFETCH(QString, image);
    QFETCH(QPoint, pixel);
    QFETCH(QColor, colour);
    const QImage led = QImage(image).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(led.size(), QSize(16, 16));
    const QColor actual = led.pixelColor(pixel);
    if (colour.alpha() == 0)
        QCOMPARE(actual.alpha(), 0);
    else
        QCOMPARE(actual, colour);
}

void TestFrmMain::ledDrawnAtTopLeft()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    frm.ShowLedImage(2);
    auto *picState = control(frm, "PicState");
    const QImage shot = picState->grab().toImage();
    const QColor face = picState->palette().color(QPalette::Window);
    QCOMPARE(shot.size(), QSize(17, 17));
    QCOMPARE(shot.pixelColor(8, 8), QColor(0, 255, 0));
    QCOMPARE(shot.pixelColor(0, 0), face);
    QCOMPARE(shot.pixelColor(8, 15), face);
    QCOMPARE(shot.pixelColor(16, 16), face);
    frm.ShowLedImage(1);
    QCOMPARE(picState->grab().toImage().pixelColor(8, 8), QColor(0, 128, 0));
}

void TestFrmMain::messageBox()
{
    FrmMain frm;
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    ModalBoxCloser closer;
    frm.ShowMessage("网络连接已经断开，请重新连接！");
    QCOMPARE(closer.seen.size(), 1);
    const ModalBoxCloser::Seen &box = closer.seen.first();
    QCOMPARE(box.title, QString("Telvor-Embed"));
    QCOMPARE(box.text, QString("网络连接已经断开，请重新连接！"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
}

void TestFrmMain::programIcon()
{
    const QImage png(":/images/telvor-embed.png");
    QCOMPARE(png.size(), QSize(32, 32));
    QCOMPARE(png.format(), QImage::Format_Indexed8);
    QVERIFY(!png.hasAlphaChannel());
    QCOMPARE(png.pixelColor(0, 0), QColor(126, 126, 220));
    QCOMPARE(png.pixelColor(1, 16), QColor(126, 126, 220));
    QCOMPARE(png.pixelColor(2, 2), QColor(254, 254, 254));
    QImage ico(QFINDTESTDATA("../../images/telvor-embed.ico"));
    QCOMPARE(ico.size(), QSize(32, 32));
    QCOMPARE(ico.convertToFormat(QImage::Format_RGB32), png.convertToFormat(QImage::Format_RGB32));
    FrmMain frm;
    QVERIFY(!frm.windowIcon().isNull());
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"

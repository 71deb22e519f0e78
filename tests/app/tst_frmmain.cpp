/*
 * Checks the main window against fixed expectations: control texts, places, colours, flags, tab
 * order, accessible names, LED pictures, message box and icon. A test that needs the window builds
 * its own TestWindow, so no change made by one test reaches the next. The layout table drives both
 * the position test and the check that no control is missing from it, while the LED template is
 * compared pixel by pixel with both pictures. namedControls and textOf give the tests one way to
 * walk the controls and read their texts. Tests that depend on keyboard focus must first get an
 * active window through showActive.
 */
#include "tests/common/testwindow.h"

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

// Qt Test runs the private slots as tests and pairs a slot with its data function by the suffix
// _data, so renaming one without the other breaks the pair. A test with data runs once per row.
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
    void everyControlPlaced();
    void resizeMovesNothing();
    void windowBoxes();
    void textColoursAndCounterFrame();
    void textBoxesTakeAnyLength_data();
    void textBoxesTakeAnyLength();
    void labelsNameTheirBoxes_data();
    void labelsNameTheirBoxes();
    void tabCycle();
    void tabSkipsUnselectedModeButton();
    void ledImages_data();
    void ledImages();
    void ledDrawnAtTopLeft();
    void messageBox();
    void programIcon();
};

namespace {

// One row of the layout table. It is read by placesInWindow_data, which makes a test row of it,
// and by everyControlPlaced, which uses only the name.
struct Placement
{
    const char *name;
    // Object name of the direct parent, not of some container further out: OptTCP lists FrameMode,
    // although FrameMode itself lies in FrameNetSet.
    const char *inside;
    // Measured from the window's corner, not the parent's. FrameNetSet at 16, FrameMode 16 further
    // in and OptTCP another 16 further in give OptTCP its x of 48.
    QRect inWindow;
};

// Every control of the window, with its container and its place in window coordinates
// (a frame's place added to that of each control inside it), in pixels of 15 twips.
const QList<Placement> Layout{
    {"FrameNetSet", "FrmMain", {16, 16, 201, 177}},
    {"FrameMode", "FrameNetSet", {32, 32, 169, 41}},
    {"OptTCP", "FrameMode", {48, 48, 73, 17}},
    {"OptUDP", "FrameMode", {120, 48, 65, 17}},
    {"Label4", "FrameNetSet", {32, 81, 41, 17}},
    {"TxtIP", "FrameNetSet", {96, 80, 105, 19}},
    {"Label6", "FrameNetSet", {32, 105, 65, 17}},
    {"TxtRemotePort", "FrameNetSet", {96, 104, 105, 19}},
    {"Label7", "FrameNetSet", {32, 129, 65, 17}},
    {"TxtLocalPort", "FrameNetSet", {96, 128, 105, 19}},
    {"PicState", "FrameNetSet", {56, 164, 17, 17}},
    {"CmdStart", "FrameNetSet", {96, 160, 81, 25}},
    {"FrameSend", "FrmMain", {16, 200, 201, 201}},
    {"Label1", "FrameSend", {32, 224, 65, 17}},
    {"TxtSendNum", "FrameSend", {104, 223, 97, 19}},
    {"Label2", "FrameSend", {32, 248, 65, 17}},
    {"Label5", "FrameSend", {136, 250, 33, 17}},
    {"Label3", "FrameSend", {168, 248, 33, 17}},
    {"TxtSendInfo", "FrameSend", {32, 272, 169, 89}},
    {"CmdSend", "FrameSend", {72, 368, 81, 25}},
    {"FrameRecv", "FrmMain", {232, 16, 265, 385}},
    {"TxtRecvInfo", "FrameRecv", {240, 40, 249, 353}},
};

// Both LED pictures, row by row: k black outline, g grey ring, b the body, w the white
// highlight, . transparent.
const QStringList LedPicture{
    ".....kkkkk......", "...kkgggggkk....", "..kggbbbbbggk...", ".kgbbbbbbbbbgk..",
    ".kgbbbwwbbbbgk..", "kgbbbwwbbbbbbgk.", "kgbbwwbbbbbbbgk.", "kgbbwbbbbbbbbgk.",
    "kgbbbbbbbbbbbgk.", "kgbbbbbbbbbbbgk.", ".kgbbbbbbbbbgk..", ".kgbbbbbbbbbgk..",
    "..kggbbbbbggk...", "...kkgggggkk....", ".....kkkkk......", "................",
};

// Reads the visible text whatever the widget's class, by trying one cast after another. The
// QAbstractButton branch serves push buttons and radio buttons alike.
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
        return TextWithCrLf(edit);
    // A widget of none of these kinds gives a null string, so callers that search the text find
    // nothing in it.
    return {};
}

// The window's own controls, without the parts that Qt builds inside some of them.
QList<QWidget *> namedControls(const TestWindow &w)
{
    QList<QWidget *> controls;
    // findChildren searches the whole tree, so controls nested in frames are found as well as the
    // frames.
    for (QWidget *child : w.frm.findChildren<QWidget *>()) {
        // Qt names some inner parts itself, such as the qt_scrollarea_viewport of a text edit, and
        // leaves others unnamed. Without both conditions they would be counted as controls of the
        // window.
        if (!child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
            controls.append(child);
    }
    return controls;
}

// QApplication::focusWidget() gives null while no window of the program is active, so tests about
// focus wait here first. The result is returned, not checked inside, because QVERIFY leaves only
// the function it stands in.
bool showActive(TestWindow &w)
{
    w.frm.show();
    return QTest::qWaitForWindowActive(&w.frm);
}

} // namespace

// Runs after every test function and every data row, and fails the test that left a modal box
// open.
void TestFrmMain::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestFrmMain::startUpState()
{
    TestWindow w;
    QVERIFY(showActive(w));

    QCOMPARE(w.led(), int(LedOffImage));
    QVERIFY(w.control<QRadioButton>("OptTCP")->isChecked());
    QVERIFY(!w.control<QRadioButton>("OptUDP")->isChecked());
    // Holds only in an active window, hence showActive above.
    QCOMPARE(QApplication::focusWidget(), w.control<QWidget>("TxtSendNum"));
    QCOMPARE(w.frm.size(), QSize(511, 411));
    QCOMPARE(w.frm.windowTitle(), QString("Telvor例子程序(V2.0)"));
    const QList<QWidget *> controls = namedControls(w);
    // The same number as the rows in the layout table; a control added to the window needs a
    // change in both places.
    QCOMPARE(controls.size(), 22);
    for (QWidget *child : controls) {
        // isVisible() is true only when all parents are shown too, so this needs the window on
        // screen. The object name is the failure message, as the loop would not otherwise tell
        // which control failed.
        QVERIFY2(child->isVisible() && child->isEnabled(), qPrintable(child->objectName()));
        QVERIFY2(child->toolTip().isEmpty(), qPrintable(child->objectName()));
    }
}

void TestFrmMain::startUpTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // PicState has no row because it is a picture without a text to compare. The starting message
    // has two characters, and the counter Label3 accordingly starts at 2.
    const QList<QPair<const char *, QString>> rows{
        {"FrameNetSet", "网络设置"},
        {"FrameMode", ""},
        {"OptTCP", "TCP"},
        {"OptUDP", "UDP"},
        {"Label4", "IP地址:"},
        {"TxtIP", "192.168.1.100"},
        {"Label6", "远程端口:"},
        {"TxtRemotePort", "1234"},
        {"Label7", "本地端口:"},
        {"TxtLocalPort", "1000"},
        {"CmdStart", "连接网络"},
        {"FrameSend", "发送短信"},
        {"Label1", "对方号码:"},
        {"TxtSendNum", "13912345678"},
        {"Label2", "短信内容:"},
        {"Label5", "字数"},
        {"Label3", "2"},
        {"TxtSendInfo", "你好"},
        {"CmdSend", "发送"},
        {"FrameRecv", "接收到的短信"},
        {"TxtRecvInfo", ""},
    };
    // The control's name doubles as the row's tag, so a failure names the control.
    for (const auto &[name, text] : rows)
        QTest::newRow(name) << QString(name) << text;
}

void TestFrmMain::startUpTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    TestWindow w;
    QCOMPARE(textOf(w.control<QWidget>(qPrintable(name))), text);
}

void TestFrmMain::placesInWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QRect>("rect");
    for (const Placement &placement : Layout) {
        QTest::newRow(placement.name)
            << QString(placement.name) << QString(placement.inside) << placement.inWindow;
    }
}

// Window coordinates: a wrong frame offset shows in the nested controls.
void TestFrmMain::placesInWindow()
{
    QFETCH(QString, name);
    QFETCH(QString, inside);
    QFETCH(QRect, rect);
    TestWindow w;
    auto *widget = w.control<QWidget>(qPrintable(name));
    // Checked apart from the place, since a control could sit at the right spot of the window and
    // still belong to the wrong frame.
    QCOMPARE(widget->parentWidget()->objectName(), inside);
    // mapTo adds up the offsets of all parents up to the form, which must be an ancestor of the
    // widget. The size needs no conversion.
    QCOMPARE(QRect(widget->mapTo(&w.frm, QPoint(0, 0)), widget->size()), rect);
}

// The layout table leaves no control of the window out.
void TestFrmMain::everyControlPlaced()
{
    TestWindow w;
    QStringList placed;
    for (const Placement &placement : Layout)
        placed.append(placement.name);
    QStringList controls;
    for (QWidget *child : namedControls(w))
        controls.append(child->objectName());
    // findChildren follows the object tree and the table its own order, so both lists are sorted
    // before they are compared. Comparing whole lists catches a missing name, an extra one and a
    // duplicate.
    placed.sort();
    controls.sort();
    QCOMPARE(controls, placed);
}

void TestFrmMain::resizeMovesNothing()
{
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    QMap<QString, QRect> before;
    // geometry() is relative to the parent. As the frames are in the list too, unchanged values
    // for all of them mean that nothing moved in the window either.
    for (QWidget *child : namedControls(w))
        before.insert(child->objectName(), child->geometry());
    w.frm.resize(800, 600);
    // The windowing system may apply a new size later, so the size is polled and not read once.
    QTRY_COMPARE(w.frm.size(), QSize(800, 600));
    // Well below the starting size of 511 by 411, so controls are cut off here and must still keep
    // their places.
    w.frm.resize(200, 150);
    QTRY_COMPARE(w.frm.size(), QSize(200, 150));
    for (QWidget *child : namedControls(w))
        QCOMPARE(child->geometry(), before.value(child->objectName()));
}

void TestFrmMain::windowBoxes()
{
    TestWindow w;
    const Qt::WindowFlags flags = w.frm.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // A layout would move and stretch its widgets on each resize, so neither the form nor a
    // control may have one.
    QVERIFY(!w.frm.layout());
    for (QWidget *child : namedControls(w))
        QVERIFY2(!child->layout(), qPrintable(child->objectName()));
}

void TestFrmMain::textColoursAndCounterFrame()
{
    TestWindow w;
    auto *counter = w.control<QLabel>("Label3");
    QCOMPARE(counter->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(counter->frameShape(), QFrame::Box);
    QCOMPARE(counter->alignment(), Qt::AlignCenter);
    auto *log = w.control<QPlainTextEdit>("TxtRecvInfo");
    QCOMPARE(log->palette().color(QPalette::Text), QColor(0, 0, 255));
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Wrapping at the box's width goes with the horizontal scroll bar that is switched off: long
    // lines stay readable without it.
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The log takes typing like the other boxes; textBoxesTakeAnyLength relies on this when it
    // pastes into TxtRecvInfo.
    QVERIFY(!log->isReadOnly());
    auto *message = w.control<QPlainTextEdit>("TxtSendInfo");
    QCOMPARE(message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(message->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

void TestFrmMain::textBoxesTakeAnyLength_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"TxtIP", "TxtRemotePort", "TxtLocalPort", "TxtSendNum", "TxtSendInfo", "TxtRecvInfo"})
        QTest::newRow(name) << QString(name);
}

// Longer than the 32,767 characters at which Qt cuts a line edit by default: pasted whole,
// and typing goes on after it.
void TestFrmMain::textBoxesTakeAnyLength()
{
    QFETCH(QString, name);
    TestWindow w;
    QString text;
    // 4000 rounds of ten digits make 40,000 characters, 7,233 above the default limit. There are
    // no line breaks in it, so line ends play no part in the comparison.
    for (int i = 0; i < 4000; ++i)
        text += QStringLiteral("0123456789");
    QCOMPARE(text.size(), 40000);
    w.paste(qPrintable(name), text);
    QWidget *box = w.control<QWidget>(qPrintable(name));
    // The key goes straight to the box, whichever widget has the focus. It must land behind the
    // pasted text, so the caret has to stand at the end after the paste.
    QTest::keyClicks(box, QStringLiteral("x"));
    const QString kept = textOf(box);
    // The length is compared first, so a cut text is reported as two numbers and not as two very
    // long strings.
    QCOMPARE(kept.size(), text.size() + 1);
    QCOMPARE(kept, text + u'x');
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
    // The counter is itself a label, and takes its name from the label beside it, Label5.
    QTest::newRow("Label3") << "Label3"
                            << "字数";
}

void TestFrmMain::labelsNameTheirBoxes()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    // Qt owns the returned interface; it must not be deleted here.
    QAccessibleInterface *box =
        QAccessible::queryAccessibleInterface(w.control<QWidget>(qPrintable(name)));
    QVERIFY(box);
    QCOMPARE(box->text(QAccessible::Name), accessibleName);
    // Naming a box adds no access key to any text.
    for (QWidget *child : namedControls(w))
        QVERIFY2(!textOf(child).contains('&'), qPrintable(child->objectName()));
}

void TestFrmMain::tabCycle()
{
    TestWindow w;
    QVERIFY(showActive(w));
    // The first name is repeated at the end, so ten presses of Tab must close the circle. Both
    // multi-line boxes are in it, so Tab has to leave them and not insert a tab character. OptUDP
    // is absent because only the selected radio button of the group is a tab stop.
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
    TestWindow w;
    QVERIFY(showActive(w));
    // Selecting OptUDP clears OptTCP, as radio buttons with the same parent exclude each other.
    // The tab stop must move along with the selection.
    w.control<QRadioButton>("OptUDP")->setChecked(true);
    w.control<QWidget>("TxtRemotePort")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("OptUDP"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Going on to CmdStart shows that OptTCP, now unselected, is passed over.
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("CmdStart"));
}

void TestFrmMain::ledImages_data()
{
    // QFETCH demands exactly the column's type, so qint16 here and in ledImages must change
    // together.
    QTest::addColumn<qint16>("index");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QColor>("body");
    QTest::newRow("LED off") << LedOffImage << ":/images/led1.png" << QColor(0, 128, 0);
    QTest::newRow("LED on") << LedOnImage << ":/images/led2.png" << QColor(0, 255, 0);
}

// Every pixel of both pictures; a transparent pixel may carry any colour.
void TestFrmMain::ledImages()
{
    QFETCH(qint16, index);
    QFETCH(QString, file);
    QFETCH(QColor, body);
    // QImage's comparison also takes the format into account, so both sides are brought to ARGB32
    // to compare pixels alone.
    const QImage led = QImage(file).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(led.size(), QSize(16, 16));
    QCOMPARE(ImageList().ListImage(index).toImage().convertToFormat(QImage::Format_ARGB32), led);

    // The dot has no entry, because transparent pixels are judged by their alpha before any
    // lookup.
    const QHash<QChar, QColor> colours{{u'k', QColor(0, 0, 0)},
                                       {u'g', QColor(128, 128, 128)},
                                       {u'b', body},
                                       {u'w', QColor(255, 255, 255)}};
    // Mismatches are gathered so that one run reports them all. A grey pixel in place of the
    // outline's first one would read "(5, 0) k is #ff808080".
    QStringList wrong;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Rows of the template are y and characters are x, so the row index comes first.
            const QChar kind = LedPicture.at(y).at(x);
            const QColor actual = led.pixelColor(x, y);
            // The expected colours are opaque and QColor compares alpha too, so a half-transparent
            // black fails where k is expected.
            const bool right = kind == u'.' ? actual.alpha() == 0 : actual == colours.value(kind);
            if (!right)
                wrong.append(QStringLiteral("(%1, %2) %3 is %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(kind)
                                 .arg(actual.name(QColor::HexArgb)));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestFrmMain::ledDrawnAtTopLeft()
{
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    w.frm.ShowLedImage(LedOnImage);
    auto *picState = w.control<PictureBox>("PicState");
    const QImage shot = picState->grab().toImage();
    const QColor face = picState->palette().color(QPalette::Window);
    // PicState is one pixel larger each way than the 16 by 16 picture, which leaves a free column
    // at the right and a free row at the bottom. grab() counts device pixels, so this size goes
    // with a scale factor of 1.
    QCOMPARE(shot.size(), QSize(17, 17));
    QCOMPARE(shot.pixelColor(8, 8), QColor(0, 255, 0));
    QCOMPARE(shot.pixelColor(0, 0), face);
    // The picture's last row is transparent, so the background shows. Drawn one pixel lower, the
    // outline at (8, 14) would land here and turn it black.
    QCOMPARE(shot.pixelColor(8, 15), face);
    QCOMPARE(shot.pixelColor(16, 16), face);
    // Switching back shows that a new picture replaces the one already drawn.
    w.frm.ShowLedImage(LedOffImage);
    QCOMPARE(picState->grab().toImage().pixelColor(8, 8), QColor(0, 128, 0));
}

void TestFrmMain::messageBox()
{
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    w.frm.ShowMessage("网络连接已经断开，请重新连接！");
    // Checked before first() is called, which requires a list that is not empty.
    QCOMPARE(w.seenBoxes.size(), 1);
    const TestWindow::SeenBox &box = w.seenBoxes.first();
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
    // The icon file is read from the source tree, while the PNG comes from the program's
    // resources; QFINDTESTDATA finds the former whatever the working directory.
    QImage ico(QFINDTESTDATA("../../images/telvor-embed.ico"));
    QCOMPARE(ico.size(), QSize(32, 32));
    // The two files may load in different formats, so both are converted. RGB32 carries no
    // transparency, so this compares colours only.
    QCOMPARE(ico.convertToFormat(QImage::Format_RGB32), png.convertToFormat(QImage::Format_RGB32));
    TestWindow w;
    // Shows that the window has some icon, not which one.
    QVERIFY(!w.frm.windowIcon().isNull());
}

// Creates the application object that widgets need and runs the slots. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"

// What the X server shows of the window, read back from the screen. QWidget::grab() paints
// the widget on demand, so it shows what the window would paint now; the screen shows what
// it did paint. The two agree once the window has painted its last change.
#include "sms/wiretext.h"
#include "tests/common/testwindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>

class TestScreenPaint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void burstThenKeyReachTheScreen();
};

namespace {

constexpr int BurstReports = 200;
constexpr int ReportsAtOnce = 10;

// Report i is an incoming message from number i, so that every line differs.
QByteArray report(int i)
{
    const QString number = QString::number(i).rightJustified(3, u'0');
    return EncodeWireText(QStringLiteral("003") + number + QStringLiteral("00line ") + number);
}

// Compares the window as the screen shows it with the window painted now, and says where
// they first differ.
bool screenShowsWindow(QWidget *window, QString *why)
{
    const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QScreen *screen = window->screen();
    const QPoint at = window->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    const QImage shown = screen->grabWindow(0, at.x(), at.y(), window->width(), window->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (shown.size() != drawn.size()) {
        *why =
            QStringLiteral("the screen gave %1 x %2 pixels").arg(shown.width()).arg(shown.height());
        return false;
    }
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (shown.pixel(x, y) != drawn.pixel(x, y)) {
                QWidget *there = window->childAt(x, y);
                *why = QStringLiteral("the screen differs at (%1, %2), in %3")
                           .arg(x)
                           .arg(y)
                           .arg(there ? there->objectName() : QStringLiteral("the window"));
                return false;
            }
        }
    }
    return true;
}

} // namespace

void TestScreenPaint::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // A caret that blinks would make the screen and the painted window differ by a phase.
    QApplication::setCursorFlashTime(0);
}

// Reports come faster than one turn takes, ten at a time; once they stop, the screen shows
// the log's last line, the sender's address and the scroll bar at the end, and a key typed
// afterwards is painted too.
void TestScreenPaint::burstThenKeyReachTheScreen()
{
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    QUdpSocket peer;
    QVERIFY2(peer.bind(QHostAddress::LocalHost, 0), qPrintable(peer.errorString()));
    w.openUdp(peer);
    if (QTest::currentTestFailed())
        return;

    int sent = 0;
    QTimer burst;
    burst.setInterval(2);
    QObject::connect(&burst, &QTimer::timeout, &peer, [&] {
        for (int i = 0; i < ReportsAtOnce && sent < BurstReports; ++i, ++sent)
            peer.writeDatagram(report(sent), QHostAddress::LocalHost, w.winsock()->LocalPort());
        if (sent == BurstReports)
            burst.stop();
    });
    burst.start();
    const QTextDocument *log = w.control<QPlainTextEdit>("TxtRecvInfo")->document();
    QTRY_COMPARE_WITH_TIMEOUT(log->blockCount(), BurstReports + 1, 20000);
    QCOMPARE(log->lastBlock().previous().text(), QStringLiteral("[时间][号码199]line 199"));

    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(screenShowsWindow(&w.frm, &why), qPrintable(why), 5000);

    auto *number = w.control<QLineEdit>("TxtSendNum");
    number->setFocus();
    QTest::keyClick(number, Qt::Key_End);
    QTest::keyClick(number, Qt::Key_7);
    QCOMPARE(number->text(), QStringLiteral("139123456787"));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShowsWindow(&w.frm, &why), qPrintable(why), 5000);
}

QTEST_MAIN(TestScreenPaint)
#include "tst_screenpaint.moc"

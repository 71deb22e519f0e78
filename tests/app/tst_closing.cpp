// Closing the window with a link open ends the program at once: no box and no question,
// the event loop that main() runs returns by itself, and the window's end, which follows
// as main() returns, ends the link.

#include "tests/common/testwindow.h"

#include <QCloseEvent>
#include <QWindow>

#include <memory>

class TestClosing : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void closeEndsProgram_data();
    void closeEndsProgram();
};

namespace {

// Runs the application's event loop as main() does, until it returns by itself; a program
// that does not end is stopped after a bound and reported as exit code 1.
int RunEventLoop()
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    bound.start(10000);
    return QApplication::exec();
}

// What the windowing system does when the operator uses the close box, the system menu or
// the keyboard: it asks the window to close.
void CloseFromOutside(QWidget *window)
{
    QCloseEvent close;
    QApplication::sendEvent(window->windowHandle(), &close);
}

} // namespace

void TestClosing::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestClosing::closeEndsProgram_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP connected") << false;
    QTest::newRow("UDP open") << true;
}

void TestClosing::closeEndsProgram()
{
    QFETCH(bool, udp);
    LinkPeer peer;
    auto w = std::make_unique<TestWindow>();
    w->frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w->frm));
    w->openLink(udp, peer);
    if (QTest::currentTestFailed())
        return;
    const quint16 windowPort = quint16(w->winsock()->LocalPort());
    QUdpSocket taker;
    if (udp)
        QVERIFY(!taker.bind(QHostAddress::AnyIPv4, windowPort, QAbstractSocket::DontShareAddress));

    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, &w->frm, [&w] { CloseFromOutside(&w->frm); });
    QCOMPARE(RunEventLoop(), 0);
    QCOMPARE(lastWindowClosed.size(), 1);
    QVERIFY(!w->frm.isVisible());
    QCOMPARE(w->boxTexts(), QStringList());

    w.reset();
    if (udp) {
        QVERIFY2(taker.bind(QHostAddress::AnyIPv4, windowPort, QAbstractSocket::DontShareAddress),
                 qPrintable(taker.errorString()));
    } else {
        QTRY_COMPARE(peer.tcp->state(), QAbstractSocket::UnconnectedState);
    }
}

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"

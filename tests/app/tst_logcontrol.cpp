#include "app/logcontrol.h"
#include "sms/wiretext.h"
#include "tests/common/testwindow.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

class TestLogControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void cleanup();
    void reportBecomesLine_data();
    void reportBecomesLine();
    void droppedReportStillUpdatesAddress_data();
    void droppedReportStillUpdatesAddress();
    void typedTextStaysInFront_data();
    void typedTextStaysInFront();
    void typingAtTheStartKeepsOrder();
    void undoKeepsReports();
    void appendsInPlace();
    void dropsOldestBeyondBound();
    void followsNewestLine();
};

namespace {

const QString Sent = QStringLiteral("短信发送成功\uFF01\r\n");
const QString Busy = QStringLiteral("上一条短信正在发送中\uFF0C请稍后再发\uFF01\r\n");

// The module at the far end of a link that the window opened with CmdStart. Over UDP it
// answers from a port other than the one typed into TxtRemotePort, so that the address
// fields show whether the window took the sender's port.
class Module
{
public:
    void open(const TestWindow &w, bool udp)
    {
        m_window = &w;
        m_udp = udp;
        if (udp) {
            QVERIFY2(m_reports.bind(QHostAddress::LocalHost, 0),
                     qPrintable(m_reports.errorString()));
        }
        w.openLink(udp, m_peer);
    }

    quint16 port() const { return m_udp ? m_reports.localPort() : m_peer.tcp->localPort(); }

    // Sends one delivery and returns once the window has handled it.
    void deliver(const QByteArray &bytes)
    {
        Winsock *winsock = m_window->winsock();
        QSignalSpy handled(winsock, &Winsock::DataArrival);
        if (m_udp) {
            const qint64 written =
                m_reports.writeDatagram(bytes, QHostAddress::LocalHost, winsock->LocalPort());
            QVERIFY2(written == bytes.size(), qPrintable(m_reports.errorString()));
        } else {
            QVERIFY2(m_peer.tcp->write(bytes) == bytes.size(),
                     qPrintable(m_peer.tcp->errorString()));
        }
        QVERIFY(handled.wait());
        QCOMPARE(handled.size(), 1);
    }

private:
    const TestWindow *m_window = nullptr;
    bool m_udp = false;
    LinkPeer m_peer;
    QUdpSocket m_reports;
};

QPlainTextEdit *logPane(const TestWindow &w)
{
    return w.control<QPlainTextEdit>("TxtRecvInfo");
}

bool caretAtEnd(const TestWindow &w)
{
    QPlainTextEdit *log = logPane(w);
    return log->textCursor().position() == log->document()->characterCount() - 1;
}

// The last line that ends in CR LF, from its start to the caret after it, is on screen.
bool newestLineInView(const TestWindow &w)
{
    QPlainTextEdit *log = logPane(w);
    QTextCursor newest(log->document()->lastBlock().previous());
    const QRect viewport = log->viewport()->rect();
    return viewport.contains(log->cursorRect(newest)) &&
           viewport.contains(log->cursorRect(log->textCursor()));
}

// Overwrites both address fields, so that only the window can put the sender back there.
void scribbleOverAddress(const TestWindow &w)
{
    w.type("TxtIP", QStringLiteral("x"));
    w.type("TxtRemotePort", QStringLiteral("y"));
}

void expectAddressOf(const TestWindow &w, const Module &module)
{
    QCOMPARE(w.control<QLineEdit>("TxtIP")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.control<QLineEdit>("TxtRemotePort")->text(), QString::number(module.port()));
}

QByteArray incoming(const QString &message)
{
    return EncodeWireText(QStringLiteral("0051234501t") + message);
}

QString incomingLine(const QString &message)
{
    return QStringLiteral("[时间t][号码12345]") + message;
}

QByteArray wire(const QString &text)
{
    return EncodeWireText(text);
}

} // namespace

// Every test runs over both links: the log must not depend on which one brought a report.
void TestLogControl::initTestCase_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP") << false;
    QTest::newRow("UDP") << true;
}

void TestLogControl::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestLogControl::reportBecomesLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("log");

    QTest::newRow("incoming message")
        << QByteArray::fromHex("3000300035003100320033003400350031003700310038002f00300038"
                               "002f00300031002c00310030003a00320030003a0033003000604f7d59")
        << QStringLiteral("[时间18/08/01,10:20:30][号码12345]你好\r\n");
    QTest::newRow("sent") << QByteArray::fromHex("3100") << Sent;
    QTest::newRow("busy") << QByteArray::fromHex("32003300") << Busy;
    QTest::newRow("two reports in one delivery") << wire(QStringLiteral("11")) << Sent;
    QTest::newRow("markup") << incoming(QStringLiteral("<b>x</b>&amp;<br>"))
                            << incomingLine(QStringLiteral("<b>x</b>&amp;<br>\r\n"));
    QTest::newRow("message ending in CR LF")
        << incoming(QStringLiteral("hi\r\n")) << incomingLine("hi\r\n\r\n");
    QTest::newRow("CR LF inside") << incoming(QStringLiteral("a\r\nb"))
                                  << incomingLine("a\r\nb\r\n");
    // A lone CR or LF is a line break of its own, read back as CR LF like every other.
    QTest::newRow("lone CR") << incoming(QStringLiteral("a\rb")) << incomingLine("a\r\nb\r\n");
    QTest::newRow("lone LF") << incoming(QStringLiteral("a\nb")) << incomingLine("a\r\nb\r\n");
}

void TestLogControl::reportBecomesLine()
{
    QFETCH_GLOBAL(bool, udp);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, log);

    TestWindow w;
    Module module;
    module.open(w, udp);
    if (QTest::currentTestFailed())
        return;
    scribbleOverAddress(w);
    module.deliver(bytes);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(w.log(), log);
    QCOMPARE(logPane(w)->toPlainText(), QString(log).replace(QStringLiteral("\r\n"), "\n"));
    QVERIFY(caretAtEnd(w));
    expectAddressOf(w, module);
}

void TestLogControl::droppedReportStillUpdatesAddress_data()
{
    QTest::addColumn<QString>("report");
    for (const char *report : {"005123", "0", "0x5", "0-1"})
        QTest::newRow(report) << QString::fromLatin1(report);
}

void TestLogControl::droppedReportStillUpdatesAddress()
{
    QFETCH_GLOBAL(bool, udp);
    QFETCH(QString, report);

    TestWindow w;
    Module module;
    module.open(w, udp);
    if (QTest::currentTestFailed())
        return;
    QTest::keyClicks(logPane(w), QStringLiteral("note"));
    QTest::keyClick(logPane(w), Qt::Key_Home, Qt::ControlModifier);
    scribbleOverAddress(w);
    module.deliver(wire(report));
    if (QTest::currentTestFailed())
        return;

    expectAddressOf(w, module);
    QCOMPARE(w.log(), QStringLiteral("note"));
    QCOMPARE(logPane(w)->textCursor().position(), 0);
    // Nothing of the dropped report is held back for the next delivery.
    module.deliver(wire(QStringLiteral("1")));
    QCOMPARE(w.log(), QStringLiteral("note") + Sent);
}

void TestLogControl::typedTextStaysInFront_data()
{
    QTest::addColumn<QTestEventList>("typing");
    QTest::addColumn<QString>("log");

    QTestEventList word;
    word.addKeyClicks(QStringLiteral("note"));
    QTestEventList line = word;
    line.addKeyClick(Qt::Key_Return);
    QTestEventList softLine = word;
    softLine.addKeyClick(Qt::Key_Return, Qt::ShiftModifier);

    QTest::newRow("word") << word << QStringLiteral("note") + Sent + Busy;
    QTest::newRow("line") << line << QStringLiteral("note\r\n") + Sent + Busy;
    QTest::newRow("Shift+Enter") << softLine << QStringLiteral("note\r\n") + Sent + Busy;
}

void TestLogControl::typedTextStaysInFront()
{
    QFETCH(QTestEventList, typing);
    QFETCH(QString, log);

    TestWindow w;
    QFETCH_GLOBAL(bool, udp);
    Module module;
    module.open(w, udp);
    typing.simulate(logPane(w));
    module.deliver(wire(QStringLiteral("1")));
    module.deliver(wire(QStringLiteral("23")));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w.log(), log);
    QVERIFY(caretAtEnd(w));
}

void TestLogControl::typingAtTheStartKeepsOrder()
{
    TestWindow w;
    QFETCH_GLOBAL(bool, udp);
    Module module;
    module.open(w, udp);
    module.deliver(wire(QStringLiteral("1")));
    QTest::keyClick(logPane(w), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(logPane(w), QStringLiteral("x"));
    module.deliver(wire(QStringLiteral("23")));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w.log(), QStringLiteral("x") + Sent + Busy);
    QVERIFY(caretAtEnd(w));
}

// Ctrl+Z in the pane takes back the operator's typing, never a report.
void TestLogControl::undoKeepsReports()
{
    TestWindow w;
    QFETCH_GLOBAL(bool, udp);
    Module module;
    module.open(w, udp);
    QTest::keyClicks(logPane(w), QStringLiteral("note"));
    module.deliver(wire(QStringLiteral("1")));
    if (QTest::currentTestFailed())
        return;
    QTest::keyClick(logPane(w), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.log(), QStringLiteral("note") + Sent);
}

// Each line is inserted at the end: no change ever removes or rewrites what the log holds,
// and below the log's bound nothing is trimmed.
void TestLogControl::appendsInPlace()
{
    TestWindow w;
    auto *logControl = w.frm.findChild<LogControl *>();
    QVERIFY(logControl);
    QTextDocument *document = logPane(w)->document();
    QSignalSpy changes(document, &QTextDocument::contentsChange);

    constexpr int Lines = 2000;
    for (int i = 0; i < Lines; ++i) {
        const int end = document->characterCount() - 1;
        changes.clear();
        logControl->AppendLog(QStringLiteral("line %1\r\n").arg(i));
        QVERIFY(!changes.isEmpty());
        for (const QList<QVariant> &change : std::as_const(changes)) {
            QCOMPARE(change.at(0).toInt(), end);
            QCOMPARE(change.at(1).toInt(), 0);
        }
    }
    QCOMPARE(document->blockCount(), Lines + 1);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("line 0"));
    QVERIFY(caretAtEnd(w));
}

// Beyond its bound the log drops its oldest lines, as a terminal does, and keeps the newest.
void TestLogControl::dropsOldestBeyondBound()
{
    TestWindow w;
    auto *logControl = w.frm.findChild<LogControl *>();
    QVERIFY(logControl);
    constexpr int LinesAtOnce = 1000;
    constexpr int Extra = 25;
    const int lines = LogControl::MaxLogLines + Extra;
    for (int first = 0; first < lines; first += LinesAtOnce) {
        QString chunk;
        for (int i = first; i < qMin(first + LinesAtOnce, lines); ++i)
            chunk += QStringLiteral("line %1\r\n").arg(i);
        logControl->AppendLog(chunk);
    }
    // The last block is the empty one after the newest line's break.
    const QTextDocument *document = logPane(w)->document();
    const int kept = document->blockCount() - 1;
    QVERIFY2(kept < LogControl::MaxLogLines, qPrintable(QString::number(kept)));
    QVERIFY2(kept >= LogControl::MaxLogLines - LogControl::LinesDroppedAhead - LinesAtOnce,
             qPrintable(QString::number(kept)));
    QCOMPARE(document->firstBlock().text(), QStringLiteral("line %1").arg(lines - kept));
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("line %1").arg(lines - 1));
    QVERIFY(caretAtEnd(w));
}

void TestLogControl::followsNewestLine()
{
    TestWindow w;
    w.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.frm));
    QFETCH_GLOBAL(bool, udp);
    Module module;
    module.open(w, udp);
    auto *logControl = w.frm.findChild<LogControl *>();
    QVERIFY(logControl);
    for (int i = 0; i < 200; ++i)
        logControl->AppendLog(QStringLiteral("line %1\r\n").arg(i));
    QScrollBar *bar = logPane(w)->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QVERIFY(newestLineInView(w));

    // The operator scrolls back; the next report brings the newest line into view again.
    bar->setValue(0);
    QVERIFY(!newestLineInView(w));
    module.deliver(wire(QStringLiteral("1")));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(newestLineInView(w));
    QVERIFY(caretAtEnd(w));
    QVERIFY(w.log().endsWith(QStringLiteral("line 199\r\n") + Sent));
}

QTEST_MAIN(TestLogControl)
#include "tst_logcontrol.moc"

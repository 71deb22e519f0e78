/*
 * Pins down, character for character, the text written to the transcript and how console lines are
 * split into commands. QuoteText and HexBytes are tested first on their own; BytesEntry and
 * DeliveryEntry are then tested on the longer entries in which such quoted text and hex bytes
 * appear. Delivery entries are built from real parses and real reply policies, so a changed parser
 * message or reply code also shows up here. Console rows go through ParseConsoleCommand alone, and
 * nothing is executed.
 */
#include "sim/consolecommand.h"
#include "sim/delivery.h"
#include "sim/transcript.h"
#include "sms/wiretext.h"

#include <QtTest>

// The texts the simulator writes (its transcript) and reads (its console commands).
class TestSimText : public QObject
{
    Q_OBJECT
private slots:
    void quoteText_data();
    void quoteText();
    void hexBytes();
    void bytesEntry_data();
    void bytesEntry();
    void deliveryEntry_data();
    void deliveryEntry();
    void transcriptLine_data();
    void transcriptLine();
    void consoleCommand_data();
    void consoleCommand();
};

void TestSimText::quoteText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("empty") << QString() << "\"\"";
    QTest::newRow("plain") << "hi there"
                           << "\"hi there\"";
    QTest::newRow("Chinese as it is") << QStringLiteral("你好") << QStringLiteral("\"你好\"");
    // A valid surrogate pair stays as it is; only a half without its partner is escaped, as in the
    // lone surrogate rows below.
    QTest::newRow("pair above U+FFFF") << QStringLiteral("😀") << QStringLiteral("\"😀\"");
    QTest::newRow("quote and backslash") << "a\"b\\c"
                                         << "\"a\\\"b\\\\c\"";
    QTest::newRow("CR LF and tab") << "a\r\n\tb"
                                   << "\"a\\r\\n\\tb\"";
    QTest::newRow("other control characters")
        << QString("a\x01") + QChar(0x7F) + QChar(0) << "\"a\\x01\\x7f\\x00\"";
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "x"
                                         << "\"\\uD83Dx\"";
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << "\"\\uDE00\"";
}

void TestSimText::quoteText()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(QuoteText(text), quoted);
}

void TestSimText::hexBytes()
{
    // The length 3 is given explicitly; without it the array would stop at the zero byte.
    QCOMPARE(HexBytes(QByteArray("\x30\x00\xff", 3)), QStringLiteral("30 00 ff"));
    QCOMPARE(HexBytes(QByteArray()), QString());
}

void TestSimText::bytesEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("entry");

    // The expected hex comes from HexBytes itself, so this table tests only the cutting and the
    // byte count.
    const QString first32 = HexBytes(QByteArray(32, 'A'));
    QTest::newRow("nothing") << QByteArray() << "bytes=[]";
    QTest::newRow("whole up to the limit") << QByteArray(32, 'A') << "bytes=[" + first32 + "]";
    // 32 bytes are shown whole; with 33 the first 32 remain, followed by dots and the full count.
    QTest::newRow("cut one past it")
        << QByteArray(33, 'A') << "bytes=[" + first32 + " ...] (33 bytes)";
    // Keeps an entry short however much a peer sends: 8 * 1024 * 1024 bytes still show 32, with
    // the true total of 8388608.
    QTest::newRow("a stream of megabytes")
        << QByteArray(8 * 1024 * 1024, 'A') << "bytes=[" + first32 + " ...] (8388608 bytes)";
}

void TestSimText::bytesEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, entry);
    QCOMPARE(BytesEntry(bytes), entry);
}

void TestSimText::deliveryEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("replyMode");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("entry");

    // The request reads as 0, length 05, number 12345 and the rest as text; the reply is shown as
    // the raw report "1".
    QTest::newRow("answered at once")
        << EncodeWireText(QStringLiteral("00512345你好")) << "ok" << 0
        << QStringLiteral("request number=\"12345\" text=\"你好\" reply=\"1\"");
    // Code 2 after the failure mark gives "22". The delay is written only when it is above 0, as
    // the rows without one show.
    QTest::newRow("answered later")
        << EncodeWireText("003123x") << "fail=2" << 500
        << "request number=\"123\" text=\"x\" reply=\"22\" after 500 ms";
    QTest::newRow("not answered") << EncodeWireText("000") << "none" << 0
                                  << "request number=\"\" text=\"\" no reply";
    QTest::newRow("line break in the text") << EncodeWireText("0011a\r\nb") << "ok" << 0
                                            << "request number=\"1\" text=\"a\\r\\nb\" reply=\"1\"";
    // One byte is half a code unit. The mode is "ok", yet the reply is "21", the one given to
    // malformed requests.
    QTest::newRow("malformed") << QByteArray("1") << "ok" << 0
                               << "malformed request reason=\"an odd number of bytes (1): not "
                                  "whole UTF-16 code units\" bytes=[31] reply=\"21\"";
    // 65536 is even, so the bytes do form whole units; the refusal comes from the first unit,
    // U+4141, not being '0'.
    QTest::newRow("malformed and long")
        << QByteArray(65536, 'A') << "none" << 0
        << "malformed request reason=\"the length field does not "
           "start with '0'\" bytes=[" +
               HexBytes(QByteArray(32, 'A')) + " ...] (65536 bytes) no reply";
    // After the leading 0 the length field is "10", so the number is 0 and nine 9s and the other
    // 91 belong to the text. The digits would also fit a length of 100 followed by a hundred 9s,
    // which is why the entry carries a remark.
    QTest::newRow("read as a short number") << EncodeWireText("0100" + QString(100, u'9')) << "none"
                                            << 0 << "request number=\"0" + QString(9, u'9') + "\"";
}

void TestSimText::deliveryEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, replyMode);
    QFETCH(int, delayMs);
    QFETCH(QString, entry);

    const SendRequestParse parse = ReadDelivery(bytes);
    const ReplyPolicy policy = *ReplyPolicy::fromText(replyMode, delayMs);
    // Chooses as the table expects: a request gets the mode's answer, a refused one the malformed
    // answer.
    const std::optional<Reply> reply =
        parse.request ? policy.replyTo(false) : policy.replyToMalformed();
    const QString actual = DeliveryEntry(parse, bytes, reply);
    // Only the start is compared, so a row may leave out what follows, such as the remark on an
    // ambiguous length.
    QVERIFY2(actual.startsWith(entry), qPrintable(actual));
    // The remark must appear exactly when the parser marked the request ambiguous, in both
    // directions.
    QCOMPARE(actual.contains(QStringLiteral("100 or more code units")), parse.ambiguous);
}

void TestSimText::transcriptLine_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("line");

    QTest::newRow("TCP on IPv4") << Peer{LinkKind::Tcp, QHostAddress(QHostAddress::LocalHost),
                                         50000}
                                 << "2018-08-01T10:20:30.045 TCP 127.0.0.1:50000 connected";
    // The IPv6 address is bracketed so that its colons cannot be confused with the one before the
    // port.
    QTest::newRow("UDP on IPv6") << Peer{LinkKind::Udp, QHostAddress(QHostAddress::LocalHostIPv6),
                                         1000}
                                 << "2018-08-01T10:20:30.045 UDP [::1]:1000 connected";
}

void TestSimText::transcriptLine()
{
    QFETCH(Peer, peer);
    QFETCH(QString, line);

    // 45 milliseconds must be padded to .045.
    const QDateTime time(QDate(2018, 8, 1), QTime(10, 20, 30, 45));
    QCOMPARE(TranscriptLine(time, peer, QStringLiteral("connected")), line);
}

void TestSimText::consoleCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ConsoleCommand::Kind>("kind");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");

    using Kind = ConsoleCommand::Kind;
    QTest::newRow("in") << QStringLiteral("in 10086 你好 world") << Kind::In << "10086"
                        << QStringLiteral("你好 world");
    QTest::newRow("in without text") << "in 10086" << Kind::In << "10086"
                                     << "";
    // Exactly one blank is consumed after the number; further blanks, leading or trailing, belong
    // to the text.
    QTest::newRow("in keeps the text's blanks") << "in 1  a  b " << Kind::In << "1"
                                                << " a  b ";
    QTest::newRow("in without number") << "in" << Kind::Invalid << ""
                                       << "";
    QTest::newRow("in with a blank only") << "in " << Kind::Invalid << ""
                                          << "";
    QTest::newRow("answer-and-in") << "answer-and-in 10086 a b" << Kind::AnswerAndIn << "10086"
                                   << "a b";
    QTest::newRow("answer-and-in without number") << "answer-and-in" << Kind::Invalid << ""
                                                  << "";
    QTest::newRow("raw") << "raw 29" << Kind::Raw << ""
                         << "29";
    QTest::newRow("raw keeps blanks") << "raw  x " << Kind::Raw << ""
                                      << " x ";
    // An empty text is valid for raw, whereas in and answer-and-in are invalid without a number.
    QTest::newRow("raw empty") << "raw" << Kind::Raw << ""
                               << "";
    QTest::newRow("quit") << "quit" << Kind::Quit << ""
                          << "";
    // A trailing blank is tolerated after quit, but another word is not.
    QTest::newRow("quit with a blank") << "quit " << Kind::Quit << ""
                                       << "";
    QTest::newRow("empty line") << "" << Kind::Nothing << ""
                                << "";
    QTest::newRow("blanks only") << "   " << Kind::Nothing << ""
                                 << "";
    QTest::newRow("unknown") << "send 1 x" << Kind::Invalid << ""
                             << "";
    QTest::newRow("upper case") << "QUIT" << Kind::Invalid << ""
                                << "";
    QTest::newRow("quit with more") << "quit now" << Kind::Invalid << ""
                                    << "";
}

void TestSimText::consoleCommand()
{
    QFETCH(QString, line);
    QFETCH(ConsoleCommand::Kind, kind);
    QFETCH(QString, number);
    QFETCH(QString, text);

    const ConsoleCommand command = ParseConsoleCommand(line);
    QCOMPARE(command.kind, kind);
    // For an invalid line the text must hold something, so the empty number and text in those rows
    // are fillers and are not compared.
    if (kind == ConsoleCommand::Kind::Invalid) {
        QVERIFY(!command.text.isEmpty());
        return;
    }
    QCOMPARE(command.number, number);
    QCOMPARE(command.text, text);
}

QTEST_GUILESS_MAIN(TestSimText)
#include "tst_sim_text.moc"

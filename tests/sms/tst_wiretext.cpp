/*
 * Checks EncodeWireText and DecodeWireText, which turn text into bytes and back as UTF-16 with the
 * low byte first and no byte order mark added. Each code unit maps to two bytes without being
 * judged: NUL, U+FEFF and surrogates without a partner pass unchanged in both directions. The one
 * loss is an odd last byte, which decodes to a replacement character.
 */
#include "sms/wiretext.h"

#include <QTest>

class TestWireText : public QObject
{
    Q_OBJECT
private slots:
    void decodeIncomingMessage();
    void encode_data();
    void encode();
    void decodeOddLastByte_data();
    void decodeOddLastByte();
    void roundTripText_data();
    void roundTripText();
    void roundTripBytes_data();
    void roundTripBytes();
};

void TestWireText::decodeIncomingMessage()
{
    // The text is 005, 12345, 17, the 17 characters 18/08/01,10:20:30 and 你好: 3 + 5 + 2 + 17 + 2 =
    // 29 units, or 58 bytes.
    const QByteArray bytes = QByteArray::fromHex("3000300035003100320033003400350031003700"
                                                 "310038002f00300038002f00300031002c003100"
                                                 "30003a00320030003a0033003000604f7d59");
    QCOMPARE(bytes.size(), 58);
    QVERIFY(bytes.startsWith(QByteArray::fromHex("3000300035003100")));
    const QString text = DecodeWireText(bytes);
    QCOMPARE(text.size(), 29);
    QCOMPARE(text, QStringLiteral("005123451718/08/01,10:20:30你好"));
}

void TestWireText::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ascii") << QStringLiteral("1") << QByteArray::fromHex("3100");
    QTest::newRow("cjk") << QStringLiteral("你好") << QByteArray::fromHex("604f7d59");
    QTest::newRow("crlf") << QStringLiteral("\r\n") << QByteArray::fromHex("0d000a00");
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray::fromHex("0000");
    // U+FEFF at the start is an ordinary character here. The encoder must not drop it, and the
    // decoder must not swallow it as a byte order mark.
    QTest::newRow("bom kept") << QString(QChar(0xFEFF)) << QByteArray::fromHex("fffe");
    // U+1F600 is the pair D83D DE00, and each half is written low byte first.
    QTest::newRow("above U+FFFF") << QStringLiteral("😀") << QByteArray::fromHex("3dd800de");
    // A strict UTF-16 converter would put U+FFFD in place of a lone surrogate, and the round trip
    // would lose it.
    QTest::newRow("lone high") << QString(QChar(0xD800)) << QByteArray::fromHex("00d8");
    QTest::newRow("lone low") << QString(QChar(0xDFFF)) << QByteArray::fromHex("ffdf");
}

void TestWireText::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EncodeWireText(text), bytes);
    QCOMPARE(DecodeWireText(bytes), text);
}

// Choice: an odd last byte becomes one U+FFFD at the end.
void TestWireText::decodeOddLastByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString fffd(QChar::ReplacementCharacter);
    QTest::newRow("one byte") << QByteArray::fromHex("31") << fffd;
    // Half a unit becomes U+FFFD even when the byte is zero; it is not completed to a NUL.
    QTest::newRow("one byte zero") << QByteArray::fromHex("00") << fffd;
    QTest::newRow("1 + half") << QByteArray::fromHex("310032") << QStringLiteral("1") + fffd;
    QTest::newRow("half of 你") << QByteArray::fromHex("3000604f7d")
                                << QStringLiteral("0你") + fffd;
}

void TestWireText::decodeOddLastByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString decoded = DecodeWireText(bytes);
    QCOMPARE(decoded, text);
    // Rounds up, so the odd byte counts as a unit: 5 bytes give (5 + 1) / 2 = 3.
    QCOMPARE(decoded.size(), (bytes.size() + 1) / 2);
}

void TestWireText::roundTripText_data()
{
    QTest::addColumn<QString>("text");
    const auto u = [](std::initializer_list<char16_t> units) {
        QString s;
        for (char16_t c : units) {
            s.append(QChar(c));
        }
        return s;
    };
    QTest::newRow("empty") << QString();
    QTest::newRow("request") << QStringLiteral("00512345你好");
    QTest::newRow("lone high") << u({u'a', 0xD800, u'b'});
    QTest::newRow("lone low") << u({0xDC00});
    QTest::newRow("reversed pair") << u({0xDC00, 0xD800});
    QTest::newRow("high at end") << u({u'x', 0xDBFF});
    QTest::newRow("valid pair") << QStringLiteral("1😀2");
    QTest::newRow("bom, nul, ffff") << u({0xFEFF, 0, 0xFFFF, 0xFFFE});
}

void TestWireText::roundTripText()
{
    QFETCH(QString, text);
    const QByteArray bytes = EncodeWireText(text);
    QCOMPARE(bytes.size(), 2 * text.size());
    QCOMPARE(DecodeWireText(bytes), text);
}

void TestWireText::roundTripBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("lone surrogates") << QByteArray::fromHex("00d8410000dc");
    QTest::newRow("bom bytes") << QByteArray::fromHex("fffe4100");
    // These bytes decode to U+FFFE. The decoder must not take them as a sign to switch the byte
    // order.
    QTest::newRow("swapped bom bytes") << QByteArray::fromHex("feff4100");
    // 256 units in which the low byte runs up while the high byte runs down, so each byte value
    // occurs once in either place. The surrogates among them, DF20 down to D827, come low halves
    // first and so never form a valid pair.
    QByteArray all;
    for (int i = 0; i < 256; ++i) {
        all.append(char(i)).append(char(255 - i));
    }
    QTest::newRow("every byte value") << all;
}

void TestWireText::roundTripBytes()
{
    QFETCH(QByteArray, bytes);
    // Holds for an even number of bytes only, as in all the rows: an odd last byte would come back
    // as the two bytes of U+FFFD.
    QCOMPARE(EncodeWireText(DecodeWireText(bytes)), bytes);
}

QTEST_APPLESS_MAIN(TestWireText)
#include "tst_wiretext.moc"

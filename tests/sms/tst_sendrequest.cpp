/*
 * Checks both directions of the send request: BuildSendRequest puts a length field, the number and
 * the text together, and ParseSendRequest takes them apart again. The field is a '0' followed by
 * the number's length in UTF-16 code units, padded to two digits but growing when the length needs
 * more. Nothing marks where the field ends, so some requests can be read in two ways; the parser
 * then takes the two-digit length and sets its ambiguous flag. The build tests also pass the
 * request through EncodeWireText to pin the bytes.
 */
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QTest>

namespace {

// Makes a string of exactly n UTF-16 code units, the unit in which the length field counts. The
// default is a digit, so a number built this way can also be misread as part of the field in front
// of it.
QString Units(qsizetype n, QChar c = u'7')
{
    return QString(n, c);
}

} // namespace

class TestSendRequest : public QObject
{
    Q_OBJECT
private slots:
    void lengthField_data();
    void lengthField();
    void exactRequest_data();
    void exactRequest();
    void roundTrip_data();
    void roundTrip();
    void roundTripEveryShortLength();
    void parseWellFormed_data();
    void parseWellFormed();
    void parseLongNumber_data();
    void parseLongNumber();
    void parseMalformed_data();
    void parseMalformed();
};

void TestSendRequest::lengthField_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("field");
    QTest::newRow("0") << QString() << "000";
    QTest::newRow("5") << Units(5) << "005";
    QTest::newRow("9") << Units(9) << "009";
    QTest::newRow("10") << Units(10) << "010";
    QTest::newRow("11") << Units(11) << "011";
    QTest::newRow("99") << Units(99) << "099";
    // From 100 on the field grows to four characters and more: a '0' and then all the digits of
    // the length.
    QTest::newRow("100") << Units(100) << "0100";
    QTest::newRow("32767") << Units(32767) << "032767";
    QTest::newRow("32768, no 16-bit overflow") << Units(32768) << "032768";
    QTest::newRow("65536") << Units(65536) << "065536";
    QTest::newRow("non-ASCII counts one") << QStringLiteral("一二三") << "003";
    // A character above U+FFFF is a surrogate pair in a QString, so this number has 1 + 2 = 3 code
    // units.
    QTest::newRow("above U+FFFF counts two") << QStringLiteral("1😀") << "003";
    // Counting characters would give 009 here; counting code units gives 8 + 2 = 10.
    QTest::newRow("9 chars, 10 units") << QStringLiteral("12345678😀") << "010";
}

void TestSendRequest::lengthField()
{
    QFETCH(QString, number);
    QFETCH(QString, field);
    const QString text = QStringLiteral("你好");
    const QString request = BuildSendRequest(number, text);
    QCOMPARE(request.left(field.size()), field);
    // Comparing the whole remainder catches a field that is longer than expected, which the
    // comparison of the first characters alone would let through.
    QVERIFY(request.mid(field.size()) == number + text);
    // Each code unit takes two bytes. For a number of 5 units that is 2 * (3 + 5 + 2) = 20 bytes.
    QCOMPARE(EncodeWireText(request).size(), 2 * (field.size() + number.size() + text.size()));
}

void TestSendRequest::exactRequest_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("bytes");
    // Three units of field, five of number and two of text make 20 bytes, each unit with its low
    // byte first: 你 is U+4F60 and goes out as 60 4F.
    QTest::newRow("12345 你好, 20 bytes")
        << "12345" << QStringLiteral("你好") << QStringLiteral("00512345你好")
        << QByteArray::fromHex("30003000350031003200330034003500604F7D59");
    QTest::newRow("11 digits, 32 bytes")
        << "12345678901" << QStringLiteral("你好") << QStringLiteral("01112345678901你好")
        << QByteArray::fromHex("300031003100310032003300340035003600370038003900300031"
                               "00604F7D59");
    QTest::newRow("both empty, 6 bytes")
        << QString() << QString() << "000" << QByteArray::fromHex("300030003000");
    QTest::newRow("empty number") << QString() << "hi"
                                  << "000hi"
                                  << QByteArray::fromHex("3000300030006800"
                                                         "6900");
    QTest::newRow("empty text") << "123" << QString() << "003123"
                                << QByteArray::fromHex("300030003300310032003300");
    // Blanks count and nothing is trimmed: the number has three units, so the field is 003, and
    // two blanks meet where number and text join.
    QTest::newRow("blanks kept") << " 1 "
                                 << " x "
                                 << "003 1  x "
                                 << QByteArray::fromHex("3000300033002000310020002000780020"
                                                        "00");
    QTest::newRow("CR LF in text") << "1"
                                   << "\r\n"
                                   << "0011\r\n"
                                   << QByteArray::fromHex("30003000310031000d000a00");
    QTest::newRow("plus and letters") << "+8613x"
                                      << "a"
                                      << "006+8613xa"
                                      << QByteArray::fromHex("3000300036002b0038003600310033"
                                                             "0078006100");
}

void TestSendRequest::exactRequest()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(QString, request);
    QFETCH(QByteArray, bytes);
    QCOMPARE(BuildSendRequest(number, text), request);
    QCOMPARE(EncodeWireText(BuildSendRequest(number, text)), bytes);
}

// The ambiguous column is true when a longer length field would fit the request as well: its three
// digits must give 100 or more, and that many units must follow it. The two-digit reading must
// return the original either way.
void TestSendRequest::roundTrip_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ambiguous");
    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("5 digits, CJK text") << "12345" << QStringLiteral("你好") << false;
    QTest::newRow("11 digits") << "12345678901" << QStringLiteral("你好") << false;
    // The request begins 0100, but only 10 units follow those four characters, far from the 100 a
    // longer field would need, so just one reading fits.
    QTest::newRow("number starts with 0") << "0123456789"
                                          << "x" << false;
    QTest::newRow("number looks like a field") << "0100"
                                               << "abc" << false;
    QTest::newRow("text looks like a request") << "1"
                                               << "00512345" << false;
    QTest::newRow("99 digits") << Units(99, u'9') << "t" << false;
    // The request begins 0999. Behind those four characters stand 98 nines and 1000 units of text,
    // 1098 in all, enough for a number of 999.
    QTest::newRow("99 units, 0999 reads too") << Units(99, u'9') << Units(1000, u't') << true;
    // Here only 98 + 500 = 598 units follow 0999, so the longer reading does not fit.
    QTest::newRow("99 units, text too short for 0999")
        << Units(99, u'9') << Units(500, u't') << false;
    // The request begins 0101, and 9 + 200 = 209 units follow, enough for a number of 101.
    QTest::newRow("10 digits, long text, 0101 reads too")
        << "1234567890" << Units(200, u'x') << true;
    QTest::newRow("above U+FFFF") << QStringLiteral("😀1") << QStringLiteral("😀") << false;
    // The two halves stand side by side in the request and look like one valid pair. The parser
    // must still cut between them, because it counts units and not characters.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QString(QChar(0xDC00)) << false;
    QTest::newRow("CR LF") << "\r\n"
                           << "\r\n"
                           << false;
}

void TestSendRequest::roundTrip()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(bool, ambiguous);
    const SendRequestParse parsed = ParseSendRequest(BuildSendRequest(number, text));
    QVERIFY2(parsed.request.has_value(), qPrintable(parsed.error));
    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.request->number, number);
    QCOMPARE(parsed.request->text, text);
    QCOMPARE(parsed.ambiguous, ambiguous);
}

void TestSendRequest::roundTripEveryShortLength()
{
    // The 150 digits make the longer reading possible for some lengths: with n = 10 and '1' the
    // request begins 0101 and 159 units follow. The original must come back even then.
    const QStringList texts{QString(), QStringLiteral("你好"), Units(150, u'5')};
    // 99 is the largest length that two digits can hold; longer numbers do not come back as they
    // were and are tested by parseLongNumber.
    for (qsizetype n = 0; n <= 99; ++n) {
        // '1' and '0' put a digit right behind the field, where it could be taken for part of it;
        // 'a' cannot be.
        for (const QChar c : {QChar(u'1'), QChar(u'0'), QChar(u'a')}) {
            for (const QString &text : texts) {
                const SendRequest original{Units(n, c), text};
                const SendRequestParse parsed =
                    ParseSendRequest(BuildSendRequest(original.number, original.text));
                QVERIFY(parsed.request.has_value());
                QVERIFY2(*parsed.request == original, qPrintable(QString::number(n)));
            }
        }
    }
}

void TestSendRequest::parseWellFormed_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ambiguous");
    QTest::newRow("000") << "000" << QString() << QString() << false;
    QTest::newRow("000 + text") << "000abc" << QString() << "abc" << false;
    QTest::newRow("005 + 12345 + CJK text")
        << QStringLiteral("00512345你好") << "12345" << QStringLiteral("你好") << false;
    QTest::newRow("number fills it") << "00512345"
                                     << "12345" << QString() << false;
    QTest::newRow("010 + 0123456789") << "0100123456789"
                                      << "0123456789" << QString() << false;
    // Both readings fit: 0100 with a number of 100 units, or 010 with a number of 10. The second
    // is returned, so the number takes the third digit of the length and nine sevens, and the
    // other 91 sevens become text.
    QTest::newRow("0100 + 100 units, 2-digit reading")
        << "0100" + Units(100) << "0" + Units(9) << Units(91) << true;
}

void TestSendRequest::parseWellFormed()
{
    QFETCH(QString, request);
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(bool, ambiguous);
    const SendRequestParse parsed = ParseSendRequest(request);
    QVERIFY2(parsed.request.has_value(), qPrintable(parsed.error));
    QCOMPARE(parsed.request->number, number);
    QCOMPARE(parsed.request->text, text);
    QCOMPARE(parsed.ambiguous, ambiguous);
    // Whatever reading was chosen, building it again must give the request that was parsed, so no
    // unit is lost or moved.
    QCOMPARE(BuildSendRequest(number, text), request);
}

// Numbers of 100+ code units: the documented 3-character reading, flagged ambiguous,
// and the result builds back to the same request.
void TestSendRequest::parseLongNumber_data()
{
    QTest::addColumn<qsizetype>("length");
    for (qsizetype n : {100, 101, 150, 999, 1000, 32767, 32768}) {
        QTest::addRow("%lld", qlonglong(n)) << n;
    }
}

void TestSendRequest::parseLongNumber()
{
    QFETCH(qsizetype, length);
    const SendRequest original{Units(length, u'8'), QStringLiteral("你好")};
    const QString request = BuildSendRequest(original.number, original.text);
    const SendRequestParse parsed = ParseSendRequest(request);
    QVERIFY(parsed.request.has_value());
    QVERIFY(parsed.ambiguous);
    // Characters 1 and 2 are the first two digits of the length. For 150 the field is 0150 and is
    // read as 015, so the number comes back as '0' and 14 eights, 15 units in all.
    QCOMPARE(parsed.request->number.size(), request.mid(1, 2).toInt());
    // The parsed number has at most 99 units and the original at least 100, so the two can never
    // be equal.
    QVERIFY(!(*parsed.request == original));
    QCOMPARE(BuildSendRequest(parsed.request->number, parsed.request->text), request);
}

// The reason column is a part of the error text, so the rest of the message can change without
// touching these rows.
void TestSendRequest::parseMalformed_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QString() << "empty";
    // This is too short as well, but the wrong first character is reported before the missing
    // ones.
    QTest::newRow("starts with 1") << "1"
                                   << "start with '0'";
    QTest::newRow("starts with x") << "x05abcde"
                                   << "start with '0'";
    QTest::newRow("starts with full-width 0") << QStringLiteral("０05abcde") << "start with '0'";
    QTest::newRow("0") << "0"
                       << "cut short";
    QTest::newRow("00") << "00"
                        << "cut short";
    QTest::newRow("letter") << "0a5abcde"
                            << "not a decimal digit";
    QTest::newRow("letter second") << "00xabc"
                                   << "not a decimal digit";
    QTest::newRow("blank") << "0 5abcde"
                           << "not a decimal digit";
    QTest::newRow("plus") << "0+5abcde"
                          << "not a decimal digit";
    QTest::newRow("minus") << "0-1abc"
                           << "not a decimal digit";
    QTest::newRow("full-width digit") << QStringLiteral("0０5abcde") << "not a decimal digit";
    // The two characters behind the '0' are the halves of one surrogate pair, and neither is a
    // digit.
    QTest::newRow("surrogate") << QStringLiteral("0😀12") << "not a decimal digit";
    QTest::newRow("005123") << "005123"
                            << "says 5 code units of number, but only 3 follow";
    QTest::newRow("099") << "099"
                         << "says 99 code units of number, but only 0 follow";
    // The field 010 asks for ten units and 123456789 has nine. Reading 0101 as the field would ask
    // for 101, so no reading fits.
    QTest::newRow("010 + 9") << "010123456789"
                             << "says 10 code units of number, but only 9";
}

void TestSendRequest::parseMalformed()
{
    QFETCH(QString, request);
    QFETCH(QString, reason);
    const SendRequestParse parsed = ParseSendRequest(request);
    QVERIFY(!parsed.request.has_value());
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
    // A refused request has no reading at all, so the flag must stay false.
    QVERIFY(!parsed.ambiguous);
}

// No application object is created, so nothing in these tests may depend on an event loop.
QTEST_APPLESS_MAIN(TestSendRequest)
#include "tst_sendrequest.moc"

/*
 * Checks three pure conversions by value, with no telvor process started: raw bytes to text, the
 * argument list to strings, and text to its printable form. Most checks are table-driven: Qt Test
 * calls the slot ending in _data first, then runs the slot of the same name once for each row,
 * which QFETCH reads by column name. The two tests without a table check the wording of errors,
 * where the position of the bad byte matters. No state is shared between tests, so any of them can
 * run alone.
 */
#include "cli/inputtext.h"
#include "cli/output.h"

#include <QtTest>

// The text telvor send takes from standard input, and how report texts are written on
// standard output.
class TestCliText : public QObject
{
    Q_OBJECT
private slots:
    void firstInvalidUtf8Byte_data();
    void firstInvalidUtf8Byte();
    void textFromStandardInput_data();
    void textFromStandardInput();
    void invalidInputNamesTheOffset();
    void argumentsMustBeUtf8();
    void visibleText_data();
    void visibleText();
};

void TestCliText::firstInvalidUtf8Byte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("offset");

    // Stands for "all valid" in the table. It is a typed constant because a row's values must have
    // exactly the column's type; a bare -1 would be an int.
    const qsizetype none = -1;
    QTest::newRow("empty") << QByteArray() << none;
    // The length is given because QByteArray would otherwise stop at the NUL and test only "a".
    QTest::newRow("ASCII, NUL included") << QByteArray("a\0b", 3) << none;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xC3\xA9 \xE4\xBD\xA0 \xF0\x9F\x98\x80") << none;
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << none;
    QTest::newRow("lone continuation byte") << QByteArray("ab\x80") << qsizetype(2);
    QTest::newRow("0xFF") << QByteArray("\xFF") << qsizetype(0);
    // C0 AF would decode to U+002F, which fits in one byte. The offset expected is that of the
    // lead byte, 1.
    QTest::newRow("overlong two bytes") << QByteArray("a\xC0\xAF") << qsizetype(1);
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << qsizetype(0);
    // These bits give U+FFFF, which fits in three bytes.
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << qsizetype(0);
    // ED A0 80 would be U+D800, half of a UTF-16 pair and no character by itself.
    QTest::newRow("surrogate") << QByteArray("ok\xED\xA0\x80") << qsizetype(2);
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << qsizetype(0);
    QTest::newRow("lead byte 0xF5") << QByteArray("\xF5\x80\x80\x80") << qsizetype(0);
    // The first character fills bytes 0 to 2; the unfinished one is reported where it starts, 3,
    // not where the input ends.
    QTest::newRow("cut short at the end") << QByteArray("\xE4\xBD\xA0\xE4\xBD") << qsizetype(3);
    // The literal is split because "a" is a hex digit and would be taken into the \xBD escape.
    QTest::newRow("cut short by ASCII") << QByteArray("\xE4\xBD"
                                                      "a")
                                        << qsizetype(0);
}

void TestCliText::firstInvalidUtf8Byte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    QCOMPARE(FirstInvalidUtf8Byte(bytes).value_or(-1), offset);
}

void TestCliText::textFromStandardInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("text");

    QTest::newRow("echo's final newline goes") << QByteArray("hello\n") << "hello";
    QTest::newRow("a final CR LF goes") << QByteArray("hello\r\n") << "hello";
    QTest::newRow("only one final newline goes") << QByteArray("hello\n\n") << "hello\r\n";
    QTest::newRow("no final newline") << QByteArray("hello") << "hello";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("only a newline") << QByteArray("\n") << "";
    QTest::newRow("LF, CR LF and CR inside") << QByteArray("a\nb\r\nc\rd\n") << "a\r\nb\r\nc\r\nd";
    // The first CR is a break of its own and CR LF is the second, so two breaks come out.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << "a\r\n\r\nb";
    QTest::newRow("line and paragraph separators") << QByteArray("a\xE2\x80\xA8"
                                                                 "b\xE2\x80\xA9"
                                                                 "c")
                                                   << "a\r\nb\r\nc";
    QTest::newRow("CJK and beyond U+FFFF")
        << QStringLiteral("你好😀\n").toUtf8() << QStringLiteral("你好😀");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFhi") << "hi";
    QTest::newRow("blanks kept") << QByteArray("  hi \t\n") << "  hi \t";
}

void TestCliText::textFromStandardInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, text);
    const InputText result = TextFromStandardInput(input);
    // A failed check returns from the test here, so the next line never dereferences an empty
    // text.
    QVERIFY2(result.text, qPrintable(result.error));
    QCOMPARE(*result.text, text);
}

void TestCliText::invalidInputNamesTheOffset()
{
    const InputText result = TextFromStandardInput(QByteArray("\xE4\xBD\xA0\xFF\n"));
    QVERIFY(!result.text);
    QVERIFY2(result.error.contains("invalid byte 0xff at byte offset 3"), qPrintable(result.error));
}

// Decoding alone would turn the bad bytes into U+FFFD and send them without a word.
void TestCliText::argumentsMustBeUtf8()
{
    const DecodedArguments good =
        DecodeArguments({"telvor", "send", "--text", QStringLiteral("你好").toUtf8()});
    QCOMPARE(good.arguments, QStringList({"telvor", "send", "--text", QStringLiteral("你好")}));

    // Arguments count from the program's name as 0, so the bad one is 3; the byte offset counts
    // within that argument alone.
    const DecodedArguments bad = DecodeArguments({"telvor", "send", "--text", "ok\xFF", "1"});
    QVERIFY(!bad.arguments);
    QVERIFY2(bad.error.startsWith("argument 3 is not UTF-8 text: invalid byte 0xff at byte "
                                  "offset 2"),
             qPrintable(bad.error));
}

void TestCliText::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("visible");

    QTest::newRow("line breaks") << "a\r\nb\nc"
                                 << "a\\r\\nb\\nc";
    QTest::newRow("tab") << "a\tb"
                         << "a\\tb";
    QTest::newRow("terminal escape") << "\x1B[2J"
                                     << "\\x1b[2J";
    QTest::newRow("NUL and DEL") << QString::fromLatin1("a\0b\x7F", 4) << "a\\x00b\\x7f";
    // The escape has two digits, so the last b is the text's own letter.
    QTest::newRow("C1 control") << QStringLiteral("a\u009Bb") << "a\\x9bb";
    // A typed backslash and n thus look the same as an escaped line feed: the visible form cannot
    // be turned back into the text with certainty.
    QTest::newRow("backslash and quotes left alone") << "\\n \"q\" $(x)"
                                                     << "\\n \"q\" $(x)";
    QTest::newRow("CJK and the log's own texts")
        << QStringLiteral("[时间t][号码1]你好😀！") << QStringLiteral("[时间t][号码1]你好😀！");
}

void TestCliText::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, visible);
    QCOMPARE(VisibleText(text), visible);
}

QTEST_GUILESS_MAIN(TestCliText)
#include "tst_cli_text.moc"

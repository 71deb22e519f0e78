/*
 * Runs WithCrLfLineBreaks over one text per row and compares the whole result, so both a missed
 * break and a changed ordinary character fail the row.
 */
#include "sms/linebreaks.h"

#include <QtTest>

class TestLineBreaks : public QObject
{
    Q_OBJECT
private slots:
    void everyBreakBecomesCrLf_data();
    void everyBreakBecomesCrLf();
};

void TestLineBreaks::everyBreakBecomesCrLf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("crLf");
    QTest::newRow("CR LF stays one break") << "a\r\nb"
                                           << "a\r\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\r\nb";
    QTest::newRow("lone LF") << "a\nb"
                             << "a\r\nb";
    // Only CR followed by LF counts as a pair. In the reverse order each character is a break of
    // its own, so two come out.
    QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                         << "a\r\n\r\nb";
    // The first CR has no LF right behind it and becomes a break alone; the second pairs with the
    // LF.
    QTest::newRow("CR before CR LF") << "a\r\r\n"
                                     << "a\r\n\r\n";
    QTest::newRow("line separator") << "a\u2028b"
                                    << "a\r\nb";
    QTest::newRow("paragraph separator") << "a\u2029b"
                                         << "a\r\nb";
    QTest::newRow("other controls kept") << "a\tb\x0b\x0c"
                                         << "a\tb\x0b\x0c";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLineBreaks::everyBreakBecomesCrLf()
{
    QFETCH(QString, text);
    QFETCH(QString, crLf);
    QCOMPARE(WithCrLfLineBreaks(text), crLf);
}

QTEST_MAIN(TestLineBreaks)
#include "tst_linebreaks.moc"

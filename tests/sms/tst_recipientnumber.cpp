/*
 * Checks RecipientNumberProblem, which returns an empty string for a number it accepts and
 * otherwise a sentence saying what is wrong. The rows compare that whole sentence, so changing its
 * wording means changing it here too.
 */
#include "sms/recipientnumber.h"

#include <QTest>

class TestRecipientNumber : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("problem");
        const QString empty = QStringLiteral("the number is empty");
        const QString chars =
            QStringLiteral("the number may hold only an optional + and the digits 0-9");
        const QString tooLong = QStringLiteral("the number has more than 20 digits");
        QTest::newRow("mobile") << "13912345678" << QString();
        QTest::newRow("international") << "+8613912345678" << QString();
        QTest::newRow("one digit") << "1" << QString();
        // Twenty digits is the longest number accepted. The next row shows that a leading + is not
        // counted among them.
        QTest::newRow("20 digits") << QString(20, u'9') << QString();
        QTest::newRow("+ and 20 digits") << u'+' + QString(20, u'9') << QString();
        QTest::newRow("empty") << "" << empty;
        // A + with no digit behind it is reported as empty, not as a wrong character.
        QTest::newRow("plus alone") << "+" << empty;
        QTest::newRow("21 digits") << QString(21, u'9') << tooLong;
        QTest::newRow("100 code units") << "13800138000" + QString(89, u'9') << tooLong;
        QTest::newRow("letters") << "abc" << chars;
        QTest::newRow("blank inside") << "139 1234" << chars;
        QTest::newRow("leading blank") << " 139" << chars;
        QTest::newRow("two plus") << "++139" << chars;
        QTest::newRow("plus inside") << "139+1" << chars;
        // These are decimal digits to Unicode, and QChar::isDigit would accept them, but only
        // ASCII 0-9 may pass.
        QTest::newRow("full-width digit") << QStringLiteral("１３９") << chars;
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0661\u0662") << chars;
        // Built from a QChar because a plain C string would end at the NUL.
        QTest::newRow("NUL") << QString(QChar(0)) + u'1' << chars;
    }

    void check()
    {
        QFETCH(QString, number);
        QFETCH(QString, problem);
        QCOMPARE(RecipientNumberProblem(number), problem);
    }
};

QTEST_GUILESS_MAIN(TestRecipientNumber)
#include "tst_recipientnumber.moc"

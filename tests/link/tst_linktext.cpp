#include "link/linkerror.h"
#include "link/porttext.h"

#include <QSet>
#include <QtTest>

class TestLinkText : public QObject
{
    Q_OBJECT
private slots:
    void errorBoxText_data();
    void errorBoxText();
    void errorTable_data();
    void errorTable();
    void portText_data();
    void portText();
};

void TestLinkText::errorBoxText_data()
{
    QTest::addColumn<qint16>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    QTest::newRow("positive") << qint16(3) << "找不到主机"
                              << "错误3:找不到主机";
    QTest::newRow("negative") << qint16(-12) << "失败"
                              << "错误-12:失败";
    QTest::newRow("zero") << qint16(0) << "x"
                          << "错误0:x";
    QTest::newRow("smallest") << qint16(-32768) << "y"
                              << "错误-32768:y";
    QTest::newRow("largest") << qint16(32767) << "z"
                             << "错误32767:z";
    QTest::newRow("description as given") << qint16(7) << " a: b "
                                          << "错误7: a: b ";
}

void TestLinkText::errorBoxText()
{
    QFETCH(qint16, number);
    QFETCH(QString, description);
    QFETCH(QString, text);
    QCOMPARE(BuildErrorBoxText(number, description), text);
}

void TestLinkText::errorTable_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("socketError");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << 1;
    QTest::newRow("timed out") << QAbstractSocket::SocketTimeoutError << 2;
    QTest::newRow("host not found") << QAbstractSocket::HostNotFoundError << 3;
    QTest::newRow("network unreachable") << QAbstractSocket::NetworkError << 4;
    QTest::newRow("reset by peer") << QAbstractSocket::RemoteHostClosedError << 5;
    QTest::newRow("address in use") << QAbstractSocket::AddressInUseError << 6;
    QTest::newRow("permission denied") << QAbstractSocket::SocketAccessError << 7;
    QTest::newRow("datagram too large") << QAbstractSocket::DatagramTooLargeError << 8;
    QTest::newRow("other") << QAbstractSocket::UnknownSocketError << 9;
    QTest::newRow("other, too") << QAbstractSocket::ProxyConnectionRefusedError << 9;
}

// The numbers are quoted by operators and listed in the README: they must not move.
void TestLinkText::errorTable()
{
    QFETCH(QAbstractSocket::SocketError, socketError);
    QFETCH(int, number);
    const LinkError error = LinkErrorFromSocketError(socketError);
    QCOMPARE(int(error), number);
    QSet<QString> descriptions;
    for (int n = 1; n <= 11; ++n)
        descriptions.insert(LinkErrorDescription(LinkError(n)));
    QCOMPARE(descriptions.size(), 11);
    QVERIFY(!descriptions.contains(QString()));
}

void TestLinkText::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<qint32>("value");
    QTest::newRow("digits") << "1234" << true << 1234;
    QTest::newRow("plus sign") << "+80" << true << 80;
    QTest::newRow("minus sign") << "-1" << true << -1;
    QTest::newRow("blanks around") << " 1000\t" << true << 1000;
    QTest::newRow("leading zeros") << "000080" << true << 80;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << true << std::numeric_limits<qint32>::min();
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("far too large") << "99999999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank") << "   " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letter") << "80a" << false << 0;
    QTest::newRow("blank inside") << "1 000" << false << 0;
    QTest::newRow("fraction") << "80.5" << false << 0;
    QTest::newRow("hex") << "0x50" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("full-width digits") << "１２３４" << false << 0;
    QTest::newRow("Arabic-Indic digits") << "١٢٣" << false << 0;
}

void TestLinkText::portText()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(qint32, value);
    const std::optional<qint32> port = ConvertPortText(text);
    QCOMPARE(port.has_value(), converts);
    if (converts)
        QCOMPARE(*port, value);
}

QTEST_GUILESS_MAIN(TestLinkText)
#include "tst_linktext.moc"

/*
 * Pins the texts and numbers that link errors, ports and addresses are turned into. A socket error
 * becomes a LinkError number, the number leads to a Chinese and an English description, and two
 * builders join these into the box text and the longer line text. The remaining tests read a port
 * from typed text, write a link's settings as text, and split an endpoint into address and port
 * and join it again. Each test runs once for each row of the data function that shares its name;
 * the rows keep no state, so their order does not matter.
 */
#include "base/endpointtext.h"
#include "base/porttext.h"
#include "link/linkerror.h"
#include "link/linksettings.h"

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
    void errorDescription_data();
    void errorDescription();
    void portText_data();
    void portText();
    void linkText_data();
    void linkText();
    void endpointText_data();
    void endpointText();
};

void TestLinkText::errorBoxText_data()
{
    QTest::addColumn<qint16>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    // The number follows the first word with no space, and a plain ASCII colon stands between it
    // and the description.
    QTest::newRow("positive") << qint16(3) << "找不到主机"
                              << "错误3:找不到主机";
    QTest::newRow("negative") << qint16(-12) << "失败"
                              << "错误-12:失败";
    QTest::newRow("zero") << qint16(0) << "x"
                          << "错误0:x";
    // -32768 has no positive counterpart in 16 bits, so this row would catch a sign split off and
    // kept in a qint16.
    QTest::newRow("smallest") << qint16(-32768) << "y"
                              << "错误-32768:y";
    QTest::newRow("largest") << qint16(32767) << "z"
                             << "错误32767:z";
    // The description is neither trimmed nor searched: its outer blanks and its own colon come
    // through unchanged.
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
    // Socket errors without a number of their own share 9; the proxy error in the next row shows
    // that this is not for UnknownSocketError alone.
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
    // Goes up to 11 although the rows above reach only 9: 10 and 11 are link errors that no row
    // gets from a socket error. A twelfth number would need both this bound and the count below
    // raised.
    for (int n = 1; n <= 11; ++n)
        descriptions.insert(LinkErrorDescription(LinkError(n)));
    // A set drops duplicates, so 11 entries mean that no two numbers share a description.
    QCOMPARE(descriptions.size(), 11);
    // A null QString equals an empty one, so this finds a number whose description is empty as
    // well as one that has none.
    QVERIFY(!descriptions.contains(QString()));
}

void TestLinkText::errorDescription_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("english");
    QTest::newRow("1") << 1 << "对方拒绝连接，请检查IP地址和远程端口"
                       << "connection refused";
    QTest::newRow("2") << 2 << "连接超时，对方没有应答"
                       << "connection timed out";
    QTest::newRow("3") << 3 << "找不到该地址的主机，请检查IP地址"
                       << "host not found";
    QTest::newRow("4") << 4 << "网络不通，请检查网线和本机的网络设置"
                       << "network unreachable";
    QTest::newRow("5") << 5 << "连接被对方中断"
                       << "connection ended by the other side";
    QTest::newRow("6") << 6 << "本地端口已被占用，请换一个本地端口"
                       << "local port already in use";
    QTest::newRow("7") << 7 << "没有权限使用该端口"
                       << "no permission to use the port";
    QTest::newRow("8") << 8 << "数据太长，无法用一个数据报发送"
                       << "data too long for one datagram";
    QTest::newRow("9") << 9 << "网络错误"
                       << "network error";
    QTest::newRow("10") << 10 << "设置的值无效"
                        << "invalid value";
    QTest::newRow("11") << 11 << "当前连接状态下不能进行此操作"
                        << "not possible in the current link state";
}

// Operators read these in the error box and the README lists them word for word; telvor
// and the gateway write the English one after the box text.
void TestLinkText::errorDescription()
{
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, english);
    QCOMPARE(LinkErrorDescription(LinkError(number)), description);
    QCOMPARE(LinkErrorEnglish(LinkError(number)), english);
    // The line builder is given no English text, so it must look that up by the number. For 9 the
    // result is "错误9:网络错误 (network error)".
    QCOMPARE(BuildErrorLineText(qint16(number), description),
             BuildErrorBoxText(qint16(number), description) + " (" + english + ')');
}

void TestLinkText::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<qint32>("value");
    QTest::newRow("digits") << "1234" << true << 1234;
    QTest::newRow("plus sign") << "+80" << true << 80;
    // Negative numbers convert: this step only reads a qint32, and whether the value can be a port
    // is not decided here.
    QTest::newRow("minus sign") << "-1" << true << -1;
    // Blanks and tabs are dropped at the ends only; the row "1 000" below shows that one inside is
    // refused.
    QTest::newRow("blanks around") << " 1000\t" << true << 1000;
    // Leading zeros do not mean octal, in which the digit 8 could not even occur.
    QTest::newRow("leading zeros") << "000080" << true << 80;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // In C++ -2147483648 is a minus before 2147483648, which does not fit an int, so the literal
    // would have a wider type than the column's qint32.
    QTest::newRow("smallest") << "-2147483648" << true << std::numeric_limits<qint32>::min();
    // One more than the largest qint32: it must be refused, not wrapped round to a negative
    // number.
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
    // These are digits to Unicode, and so to QChar::isDigit(), but only 0 to 9 in ASCII may count.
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
    // The 0 in the refused rows only fills the column and is not compared.
    if (converts)
        QCOMPARE(*port, value);
}

void TestLinkText::linkText_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("TCP, IPv4") << false << "192.168.1.100" << 1234 << "TCP 192.168.1.100:1234";
    // The brackets keep the address apart from the port: "::1:5000" could be read as one longer
    // address.
    QTest::newRow("UDP, IPv6") << true << "::1" << 5000 << "UDP [::1]:5000";
    QTest::newRow("host name") << false << "module.lan" << 80 << "TCP module.lan:80";
}

void TestLinkText::linkText()
{
    QFETCH(bool, udp);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    LinkSettings settings;
    settings.host = host;
    settings.port = quint16(port);
    settings.udp = udp;
    QCOMPARE(LinkText(settings), text);
}

void TestLinkText::endpointText_data()
{
    QTest::addColumn<QString>("text");
    // The lowest port the caller accepts. The two rows with port 0 differ in this alone, and only
    // the one with 0 here splits.
    QTest::addColumn<int>("lowestPort");
    QTest::addColumn<bool>("splits");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "127.0.0.1:8080" << 0 << true << "127.0.0.1" << 8080;
    QTest::newRow("IPv6 in brackets") << "[::1]:65535" << 1 << true << "::1" << 65535;
    QTest::newRow("a name") << "localhost:80" << 1 << true << "localhost" << 80;
    QTest::newRow("port 0 where allowed") << "127.0.0.1:0" << 0 << true << "127.0.0.1" << 0;
    QTest::newRow("port 0 where not") << "127.0.0.1:0" << 1 << false << "" << 0;
    // 65536 cut down to 16 bits would be 0, which this row's lowest port allows, so the range must
    // be checked before the number is narrowed.
    QTest::newRow("port too large") << "127.0.0.1:65536" << 0 << false << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.1:x" << 0 << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << 0 << false << "" << 0;
    // This is a complete IPv6 address in itself, so it is refused rather than split at its last
    // colon.
    QTest::newRow("IPv6 without brackets") << "::1:5000" << 0 << false << "" << 0;
    // The last colon lies inside the brackets and so does not start a port.
    QTest::newRow("IPv6 in brackets, no port") << "[::1]" << 0 << false << "" << 0;
}

// Taken apart, and the parts written again give the same parts back.
void TestLinkText::endpointText()
{
    QFETCH(QString, text);
    QFETCH(int, lowestPort);
    QFETCH(bool, splits);
    QFETCH(QString, address);
    QFETCH(int, port);
    const std::optional<EndpointParts> parts = SplitEndpointText(text, quint16(lowestPort));
    QCOMPARE(parts.has_value(), splits);
    // A refused text has no parts to look at, and reading them from an empty optional would be
    // undefined.
    if (!splits) {
        return;
    }
    QCOMPARE(parts->address, address);
    QCOMPARE(parts->port, quint16(port));
    // EndpointText() has to put back the brackets that the split removed: "::1" and 65535 must be
    // written as "[::1]:65535", or the second split would fail. The lowest port stays the same, so
    // port 0 passes again where it did before.
    const std::optional<EndpointParts> again =
        SplitEndpointText(EndpointText(address, quint16(port)), quint16(lowestPort));
    QVERIFY(again);
    QCOMPARE(again->address, address);
    QCOMPARE(again->port, quint16(port));
}

QTEST_GUILESS_MAIN(TestLinkText)
#include "tst_linktext.moc"

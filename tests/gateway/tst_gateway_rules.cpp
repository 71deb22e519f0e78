// The gateway's rules that need no process: what an answer means, the retry delays, how a
// delivery from the module is split into reports, the module's URL and where the database goes
// by default, a module's send window and why a message waits.
#include "gateway/gatewayoptions.h"
#include "gateway/sending/messagelife.h"
#include "gateway/sending/modulelink.h"
#include "gateway/sending/sendingrules.h"

#include <QtTest>

#include <ctime>

namespace {

qint64 UtcMs(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch();
}

QString UtcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// The process's local time zone, as the gateway takes it from TZ.
void SetZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestGatewayRules : public QObject
{
    Q_OBJECT

private slots:
    void retryDelay_data();
    void retryDelay();
    void answer_data();
    void answer();
    void deliverySplit_data();
    void deliverySplit();
    void moduleUrl_data();
    void moduleUrl();
    void moduleOption_data();
    void moduleOption();
    void defaultDatabase_data();
    void defaultDatabase();
    void sendWindow_data();
    void sendWindow();
    void waitOf_data();
    void waitOf();
};

// Attempts count from 1, and the delay doubles from 2 s: the eighth is 2000 * 2^7 = 256000 ms. The
// ninth would be 512000 ms and is cut to 300000.
void TestGatewayRules::retryDelay_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("delayMs");
    QTest::newRow("first") << 1 << qint64(2000);
    QTest::newRow("second") << 2 << qint64(4000);
    QTest::newRow("eighth") << 8 << qint64(256000);
    QTest::newRow("ninth: at most 5 min") << 9 << qint64(300000);
    // Doubling 99 times would overflow 64 bits, so the limit has to hold without computing the
    // full power first.
    QTest::newRow("hundredth") << 100 << qint64(300000);
}

void TestGatewayRules::retryDelay()
{
    QFETCH(int, attempt);
    QFETCH(qint64, delayMs);
    QCOMPARE(RetryDelays().after(attempt).count(), delayMs);
}

// Lists what each report of the module leads to. Only 22 and 23 are tried again; the other codes
// starting with 2 are final.
void TestGatewayRules::answer_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    using Kind = AnswerVerdict::Kind;
    QTest::newRow("1") << "1" << int(Kind::Sent) << "";
    QTest::newRow("20") << "20" << int(Kind::Failed) << "too-long";
    QTest::newRow("21") << "21" << int(Kind::Failed) << "module-failed";
    // A retry has a reason as well: it is what a message reports once its attempts are used up.
    QTest::newRow("22") << "22" << int(Kind::Retry) << "module-timeout";
    QTest::newRow("23") << "23" << int(Kind::Retry) << "module-busy";
    // A second digit without a meaning of its own, or none at all as in the next row, counts as a
    // failure of the module and not as a reason to send again.
    QTest::newRow("29") << "29" << int(Kind::Failed) << "module-failed";
    QTest::newRow("2 alone") << "2" << int(Kind::Failed) << "module-failed";
}

void TestGatewayRules::answer()
{
    QFETCH(QString, report);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    // The parsed report is used without a check, so the table may only hold reports that
    // ParseDeviceReport() accepts.
    const AnswerVerdict verdict = JudgeAnswer(*ParseDeviceReport(report));
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.reason, reason);
}

void TestGatewayRules::deliverySplit_data()
{
    QTest::addColumn<QString>("delivery");
    QTest::addColumn<QStringList>("reports");
    const QString in = QStringLiteral("005123451718/08/01,10:20:30你好");
    QTest::newRow("1 alone") << "1" << QStringList{"1"};
    QTest::newRow("2 and its code alone") << "23" << QStringList{"23"};
    QTest::newRow("1 and garbage") << "1xyz" << QStringList{"1xyz"};
    QTest::newRow("1 and 1") << "11" << QStringList{"11"};
    QTest::newRow("an empty delivery") << "" << QStringList{""};
    QTest::newRow("an incoming report alone") << in << QStringList{in};
    QTest::newRow("1 and an incoming report") << "1" + in << QStringList{"1", in};
    QTest::newRow("2, its code and an incoming report") << "23" + in << QStringList{"23", in};
    QTest::newRow("2, the code 0 and an incoming report") << "20" + in << QStringList{"20", in};
    QTest::newRow("1 and a report of empty fields") << "100000" << QStringList{"1", "00000"};
    // The text runs to the end of the delivery, whatever it holds.
    QTest::newRow("1 and two incoming reports") << "1" + in + in << QStringList{"1", in + in};
    QTest::newRow("an incoming report and then 1") << in + "1" << QStringList{in + "1"};
    // The code is always one character: "2" and the report's "0" read as "20".
    QTest::newRow("2 without its code") << "2" + in << QStringList{"2" + in};
    QTest::newRow("an unknown report and an incoming report") << "9" + in << QStringList{"9" + in};
    QTest::newRow("1 and a number shorter than its length") << "1005123" << QStringList{"1005123"};
    // "17" claims 17 characters of time; 8 follow.
    const QString shortTime = QStringLiteral("1005123451718/08/01");
    QTest::newRow("1 and a time shorter than its length") << shortTime << QStringList{shortTime};
    QTest::newRow("1 and a report that ends in its time length")
        << "1005123451" << QStringList{"1005123451"};
    QTest::newRow("1 and a length in full-width digits")
        << QStringLiteral("10０512345") << QStringList{QStringLiteral("10０512345")};
    QTest::newRow("1 and a length with a letter") << "10x5" << QStringList{"10x5"};
}

void TestGatewayRules::deliverySplit()
{
    QFETCH(QString, delivery);
    QFETCH(QStringList, reports);
    QCOMPARE(SplitDelivery(delivery), reports);
}

// In rows that are not valid the columns after "valid" are fillers and are not compared. The two
// schemes differ in one rule: UDP must name a local port, TCP must not.
void TestGatewayRules::moduleUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("localPort");
    QTest::newRow("TCP") << "tcp://192.168.1.100:1234" << true << false << "192.168.1.100" << 1234
                         << 0;
    QTest::newRow("TCP by name") << "tcp://module.lan:1234" << true << false << "module.lan" << 1234
                                 << 0;
    // The brackets belong to the URL's syntax only; the host comes out as "::1".
    QTest::newRow("TCP over IPv6") << "tcp://[::1]:1234" << true << false << "::1" << 1234 << 0;
    QTest::newRow("UDP") << "udp://127.0.0.1:1234?local-port=1000" << true << true << "127.0.0.1"
                         << 1234 << 1000;
    // Port 0 is a valid choice and differs from leaving the local port out, which the next row
    // refuses.
    QTest::newRow("UDP, any local port")
        << "udp://127.0.0.1:1234?local-port=0" << true << true << "127.0.0.1" << 1234 << 0;
    QTest::newRow("UDP without local port")
        << "udp://127.0.0.1:1234" << false << false << "" << 0 << 0;
    // Ports end at 65535; 70000 must be refused, not wrapped around to 4464.
    QTest::newRow("local port too big")
        << "udp://127.0.0.1:1234?local-port=70000" << false << false << "" << 0 << 0;
    QTest::newRow("TCP with local port")
        << "tcp://127.0.0.1:1234?local-port=1" << false << false << "" << 0 << 0;
    QTest::newRow("no port") << "tcp://127.0.0.1" << false << false << "" << 0 << 0;
    QTest::newRow("a path") << "tcp://127.0.0.1:1234/x" << false << false << "" << 0 << 0;
    QTest::newRow("http") << "http://127.0.0.1:1234" << false << false << "" << 0 << 0;
    QTest::newRow("no scheme") << "127.0.0.1:1234" << false << false << "" << 0 << 0;
}

void TestGatewayRules::moduleUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(bool, udp);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, localPort);
    QString error;
    const std::optional<LinkSettings> address = ParseModuleUrl(url, &error);
    QCOMPARE(bool(address), valid);
    // The error text is set exactly when there is no result, so a caller can rely on either one.
    QCOMPARE(error.isEmpty(), valid);
    if (address) {
        QCOMPARE(address->udp, udp);
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
        QCOMPARE(int(address->localPort), localPort);
    }
}

// An empty name marks a text that must be refused. A URL without a name gets the name "module".
void TestGatewayRules::moduleOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::newRow("a URL alone") << "tcp://127.0.0.1:1234"
                                 << "module" << 1234;
    // The first "=" here follows "local-port". What stands before it contains characters such as
    // ":" and "/" that no name may have, so the whole text has to be taken as a URL.
    QTest::newRow("a UDP URL alone, its query holding \"=\"") << "udp://127.0.0.1:1234?local-port=5"
                                                              << "module" << 1234;
    QTest::newRow("named") << "left=tcp://127.0.0.1:1235"
                           << "left" << 1235;
    // Shows the allowed characters besides letters: digits, dash, dot and underscore. The "="
    // inside the query must not disturb the split at the first one.
    QTest::newRow("named UDP") << "m-2.b_c=udp://[::1]:1236?local-port=0"
                               << "m-2.b_c" << 1236;
    QTest::newRow("an empty name") << "=tcp://127.0.0.1:1234"
                                   << "" << 0;
    QTest::newRow("a blank in the name") << "a b=tcp://127.0.0.1:1234"
                                         << "" << 0;
    // 64 characters are already too many, even with a good URL behind them.
    QTest::newRow("a name of 64") << QString(64, u'n') + "=tcp://127.0.0.1:1"
                                  << "" << 0;
    // A good name does not save a bad URL: this one lacks its scheme.
    QTest::newRow("a bad URL after the name") << "a=127.0.0.1:1234"
                                              << "" << 0;
}

void TestGatewayRules::moduleOption()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, port);
    QString error;
    const std::optional<ModuleSettings> module = ParseModuleOption(text, &error);
    // The table has no column of its own for validity; it follows from whether a name is expected.
    QCOMPARE(bool(module), !name.isEmpty());
    QCOMPARE(error.isEmpty(), !name.isEmpty());
    if (module) {
        QCOMPARE(module->name, name);
        QCOMPARE(int(module->link.port), port);
    }
}

// Rows go from the strongest source to the weakest: STATE_DIRECTORY, then XDG_STATE_HOME, then
// HOME.
void TestGatewayRules::defaultDatabase_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("path");
    // The second variable is set too and must lose. The state folder already belongs to the
    // service, so the file goes straight into it, while the other two sources get a "telvor"
    // folder added.
    QTest::newRow("systemd's state folder") << "/var/lib/telvor"
                                            << "/x"
                                            << "/var/lib/telvor/telvor.db";
    // systemd separates several state folders with colons; the first one is used.
    QTest::newRow("the first of several") << "/var/lib/telvor:/var/lib/other"
                                          << ""
                                          << "/var/lib/telvor/telvor.db";
    QTest::newRow("XDG state home") << ""
                                    << "/home/u/.st"
                                    << "/home/u/.st/telvor/telvor.db";
    QTest::newRow("home") << ""
                          << ""
                          << "/home/u/.local/state/telvor/telvor.db";
}

void TestGatewayRules::defaultDatabase()
{
    QFETCH(QString, state);
    QFETCH(QString, xdg);
    QFETCH(QString, path);
    // Built from nothing instead of copied from the process, so the result does not depend on the
    // machine that runs the test.
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/u");
    // An empty column leaves the variable unset, which is the case meant by these rows, not one
    // set to an empty value.
    if (!state.isEmpty()) {
        environment.insert("STATE_DIRECTORY", state);
    }
    if (!xdg.isEmpty()) {
        environment.insert("XDG_STATE_HOME", xdg);
    }
    QCOMPARE(DefaultDatabasePath(environment), path);
}

// Times in UTC, the window in the zone's local time.
void TestGatewayRules::sendWindow_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("opens");
    const auto row = [](const char *name, const char *zone, const char *window, const char *now,
                        bool open, const char *opens) {
        QTest::newRow(name) << QByteArray(zone) << window << now << open << opens;
    };
    row("within", "UTC0", "08:00-21:00", "2027-01-02T12:00:00Z", true, "2027-01-02T12:00:00Z");
    row("a second before", "UTC0", "08:00-21:00", "2027-01-02T07:59:59Z", false,
        "2027-01-02T08:00:00Z");
    row("at its end, till tomorrow", "UTC0", "08:00-21:00", "2027-01-02T21:00:00Z", false,
        "2027-01-03T08:00:00Z");
    row("across midnight, before it", "UTC0", "22:00-06:00", "2027-01-02T23:30:00Z", true,
        "2027-01-02T23:30:00Z");
    row("across midnight, after it", "UTC0", "22:00-06:00", "2027-01-02T05:59:00Z", true,
        "2027-01-02T05:59:00Z");
    row("across midnight, closed", "UTC0", "22:00-06:00", "2027-01-02T06:00:00Z", false,
        "2027-01-02T22:00:00Z");
    row("in local time", "CST-8", "08:00-21:00", "2027-01-01T23:59:00Z", false,
        "2027-01-02T00:00:00Z");
    // The clocks go from 02:00 to 03:00: the window opens at the first time after the gap.
    row("a start the clocks skip", "Europe/Berlin", "02:30-05:00", "2027-03-27T23:00:00Z", false,
        "2027-03-28T01:00:00Z");
    // The clocks go from 03:00 back to 02:00: 02:00 to 02:30 of the local clock is closed
    // again.
    row("the hour the clocks repeat", "Europe/Berlin", "02:30-05:00", "2027-10-31T01:10:00Z", false,
        "2027-10-31T01:30:00Z");
    row("the first time through it", "Europe/Berlin", "02:30-05:00", "2027-10-31T00:45:00Z", true,
        "2027-10-31T00:45:00Z");
}

void TestGatewayRules::sendWindow()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, window);
    QFETCH(QString, now);
    QFETCH(bool, open);
    QFETCH(QString, opens);

    const QByteArray zoneBefore = qgetenv("TZ");
    SetZone(zone);
    QString error;
    const std::optional<SendWindow> parsed = SendWindow::parse(window, &error);
    QVERIFY2(parsed, qPrintable(error));
    const bool isOpen = parsed->isOpen(UtcMs(now));
    const QString opensAt = UtcText(parsed->opensAt(UtcMs(now)));
    SetZone(zoneBefore);
    QCOMPARE(isOpen, open);
    QCOMPARE(opensAt, QDateTime::fromString(opens, Qt::ISODate).toString(Qt::ISODate));
}

// Two modules: "a" held by its limit until 12:10, "b" outside its window until 13:00 UTC.
void TestGatewayRules::waitOf_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("urgent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("module");
    QTest::newRow("through a") << "a" << false << "limit"
                               << "2027-01-02T12:10:00Z"
                               << "a";
    QTest::newRow("through b") << "b" << false << "send-window"
                               << "2027-01-02T13:00:00Z"
                               << "b";
    QTest::newRow("urgent through b") << "b" << true << ""
                                      << ""
                                      << "";
    QTest::newRow("urgent through a") << "a" << true << "limit"
                                      << "2027-01-02T12:10:00Z"
                                      << "a";
    QTest::newRow("through either: the first free") << "" << false << "limit"
                                                    << "2027-01-02T12:10:00Z"
                                                    << "a";
    QTest::newRow("urgent through either") << "" << true << ""
                                           << ""
                                           << "";
    QTest::newRow("through another gateway's module") << "c" << false << ""
                                                      << ""
                                                      << "";
}

void TestGatewayRules::waitOf()
{
    QFETCH(QString, via);
    QFETCH(bool, urgent);
    QFETCH(QString, reason);
    QFETCH(QString, until);
    QFETCH(QString, module);

    const QByteArray zoneBefore = qgetenv("TZ");
    SetZone("UTC0");
    QString error;
    ModuleHold b{"b", {{}, SendWindow::parse("13:00-20:00", &error)}, std::nullopt};
    const QList<ModuleHold> modules{
        {"a", {{{3, 60000}}, std::nullopt}, UtcMs("2027-01-02T12:10:00Z")}, b};
    const std::optional<MessageWait> wait =
        WaitOf(modules, via, urgent, UtcMs("2027-01-02T12:00:00Z"));
    SetZone(zoneBefore);
    QCOMPARE(wait ? wait->reason : QString(), reason);
    QCOMPARE(wait ? UtcText(wait->untilMs) : QString(),
             until.isEmpty() ? QString() : UtcText(UtcMs(until)));
    QCOMPARE(wait ? wait->module : QString(), module);
}

QTEST_GUILESS_MAIN(TestGatewayRules)
#include "tst_gateway_rules.moc"

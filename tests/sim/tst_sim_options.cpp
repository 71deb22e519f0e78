/*
 * Checks how command-line arguments become simulator options, without starting the simulator or
 * opening a socket. A test builds an argument list with Arguments(), gives it to a fresh
 * SimCommandLine and compares the outcome, then the options or the error text. Valid input must
 * come out converted: ports as 16-bit numbers, seconds as milliseconds, incoming messages as
 * finished report strings. Bad input must give the Error outcome and a one-line message. The help
 * test is the exception, as it asks for the text without parsing anything.
 */
#include "sim/simoptions.h"

#include <QtTest>

// Qt Test pairs slots by name: a slot ending in _data supplies the rows for the slot it is named
// after, so the two have to be renamed together.
class TestSimOptions : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void ports_data();
    void ports();
    void listenAddress();
    void udpPeer_data();
    void udpPeer();
    void replyAndDelay();
    void incomingInOrder();
    void every_data();
    void every();
    void badArguments_data();
    void badArguments();
    void helpAndVersion_data();
    void helpAndVersion();
    void helpStatesTheChoices();
};

namespace {

// The program name goes first, as in argv; without it the first option would be taken for the name
// and ignored.
QStringList Arguments(const QStringList &options)
{
    return QStringList{QStringLiteral("telvor-sim")} + options;
}

} // namespace

// Other tests lean on these values too: the "highest" row of ports_data() sets only the TCP port
// and expects 1234 to remain for UDP.
void TestSimOptions::defaults()
{
    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments({})), SimCommandLine::Outcome::Run);
    const SimOptions &options = commandLine.options();
    QCOMPARE(options.listenAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(options.tcpPort, quint16(1234));
    QCOMPARE(options.udpPort, quint16(1234));
    QCOMPARE(options.reply.mode(), ReplyPolicy::Mode::Ok);
    QCOMPARE(options.reply.delayMs(), 0);
    QVERIFY(options.incomingReports.isEmpty());
    QCOMPARE(options.everyMs, 0);
}

// Port 0 is accepted and asks the system for a free port; 65535 is the largest value a quint16
// holds. The rows also cover both spellings, --name value and --name=value.
void TestSimOptions::ports_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tcpPort");
    QTest::addColumn<int>("udpPort");

    QTest::newRow("any free ports") << QStringList{"--tcp-port", "0", "--udp-port", "0"} << 0 << 0;
    QTest::newRow("highest") << QStringList{"--tcp-port=65535"} << 65535 << 1234;
    QTest::newRow("different") << QStringList{"--tcp-port", "5000", "--udp-port", "5001"} << 5000
                               << 5001;
}

void TestSimOptions::ports()
{
    QFETCH(QStringList, options);
    QFETCH(int, tcpPort);
    QFETCH(int, udpPort);

    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments(options)), SimCommandLine::Outcome::Run);
    QCOMPARE(commandLine.options().tcpPort, quint16(tcpPort));
    QCOMPARE(commandLine.options().udpPort, quint16(udpPort));
}

// Compared as a QHostAddress, so the IPv6 literal has to be parsed and not merely kept as text.
void TestSimOptions::listenAddress()
{
    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments({"--listen", "::1"})), SimCommandLine::Outcome::Run);
    QCOMPARE(commandLine.options().listenAddress, QHostAddress(QHostAddress::LocalHostIPv6));
}

// An IPv6 peer is written in brackets, since its own colons would otherwise run into the one
// before the port: [::1]:65535 splits into ::1 and 65535.
void TestSimOptions::udpPeer_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<int>("port");

    QTest::newRow("IPv4") << "127.0.0.1:5000" << QHostAddress(QHostAddress::LocalHost) << 5000;
    QTest::newRow("IPv6") << "[::1]:65535" << QHostAddress(QHostAddress::LocalHostIPv6) << 65535;
}

void TestSimOptions::udpPeer()
{
    QFETCH(QString, value);
    QFETCH(QHostAddress, address);
    QFETCH(int, port);

    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments({"--udp-peer", value})), SimCommandLine::Outcome::Run);
    // QVERIFY leaves the function on failure, so udpPeer is dereferenced below only when it holds
    // a value.
    QVERIFY(commandLine.options().udpPeer);
    QCOMPARE(commandLine.options().udpPeer->link, LinkKind::Udp);
    QCOMPARE(commandLine.options().udpPeer->address, address);
    QCOMPARE(commandLine.options().udpPeer->port, quint16(port));
}

// Two options feed one ReplyPolicy, so they are given together to show that neither overwrites the
// other.
void TestSimOptions::replyAndDelay()
{
    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments({"--reply", "busy", "--delay", "250"})),
             SimCommandLine::Outcome::Run);
    QCOMPARE(commandLine.options().reply.mode(), ReplyPolicy::Mode::Busy);
    QCOMPARE(commandLine.options().reply.delayMs(), 250);
}

// A value becomes a report made of the number's length in three digits, the number, the time's
// length in two digits, the time and the text. So 22,tt,b,c gives 002, 22, 02, tt and b,c, the
// text keeping its comma. In the third value the comma inside 18/08/01,10:20:30 belongs to the
// time, which counts as 17 characters and leaves d,e as the text.
void TestSimOptions::incomingInOrder()
{
    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments({"--incoming", "1,t,a", "--incoming", "22,tt,b,c",
                                          "--incoming", "3,18/08/01,10:20:30,d,e"})),
             SimCommandLine::Outcome::Run);
    QCOMPARE(commandLine.options().incomingReports,
             QStringList({QStringLiteral("001101ta"), QStringLiteral("0022202ttb,c"),
                          QStringLiteral("00131718/08/01,10:20:30d,e")}));
}

// 0.25 s is 250 ms, but 0.0001 s is only 0.1 ms. It has to become 1, because an everyMs of 0 is
// what a command line without --every gives.
void TestSimOptions::every_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<int>("everyMs");

    QTest::newRow("whole seconds") << "3" << 3000;
    QTest::newRow("fraction") << "0.25" << 250;
    QTest::newRow("tiny rounds up to 1 ms") << "0.0001" << 1;
}

void TestSimOptions::every()
{
    QFETCH(QString, seconds);
    QFETCH(int, everyMs);

    SimCommandLine commandLine;
    // An incoming message is included because --every without one is refused.
    QCOMPARE(commandLine.parse(Arguments({"--incoming", "1,t,a", "--every", seconds})),
             SimCommandLine::Outcome::Run);
    QCOMPARE(commandLine.options().everyMs, everyMs);
}

// The error column holds just a piece of the message, so the wording around it can change without
// breaking a row.
void TestSimOptions::badArguments_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("missing value") << QStringList{"--tcp-port"} << "Missing value after";
    QTest::newRow("argument") << QStringList{"extra"} << "unexpected argument \"extra\"";
    QTest::newRow("port not a number")
        << QStringList{"--tcp-port", "abc"} << "invalid --tcp-port \"abc\"";
    // One past the quint16 range: narrowed before the check, it would wrap to 0, which is a valid
    // port here.
    QTest::newRow("port too big") << QStringList{"--udp-port", "65536"}
                                  << "invalid --udp-port \"65536\"";
    // The dash does not turn -1 into another option: it is still read as the value, and refused as
    // such.
    QTest::newRow("negative port")
        << QStringList{"--udp-port", "-1"} << "invalid --udp-port \"-1\"";
    QTest::newRow("host name") << QStringList{"--listen", "localhost"}
                               << "invalid --listen \"localhost\"";
    QTest::newRow("bad address") << QStringList{"--listen", "300.1.1.1"}
                                 << "invalid --listen \"300.1.1.1\"";
    // In turn: no port, a host name, IPv6 without brackets, port 0, a port past 65535, brackets
    // without a port, and a port that is not a number. Port 0 will do for listening, but a peer
    // needs a real port to send to.
    for (const char *peer : {"127.0.0.1", "localhost:5000", "::1:5000", "127.0.0.1:0",
                             "127.0.0.1:65536", "[::1]", "127.0.0.1:x"}) {
        QTest::addRow("udp peer %s", peer) << QStringList{"--udp-peer", peer}
                                           << QStringLiteral("invalid --udp-peer \"%1\"").arg(peer);
    }
    QTest::newRow("reply fail without code")
        << QStringList{"--reply", "fail"} << "invalid --reply \"fail\"";
    QTest::newRow("negative delay") << QStringList{"--delay", "-1"} << "invalid --delay \"-1\"";
    QTest::newRow("delay not whole") << QStringList{"--delay", "1.5"} << "invalid --delay \"1.5\"";
    QTest::newRow("every zero") << QStringList{"--incoming", "1,t,a", "--every", "0"}
                                << "invalid --every \"0\"";
    QTest::newRow("every not a number")
        << QStringList{"--incoming", "1,t,a", "--every", "x"} << "invalid --every \"x\"";
    QTest::newRow("every without incoming")
        << QStringList{"--every", "1"} << "--every needs at least one --incoming";
    QTest::newRow("incoming without commas")
        << QStringList{"--incoming", "12345"} << "invalid --incoming \"12345\"";
    // Plain splitting at commas would find 1, 18/08/01 and 10:20:30 and accept the last as text.
    // The time is taken whole, so no text is left.
    QTest::newRow("incoming module time without text")
        << QStringList{"--incoming", "1,18/08/01,10:20:30"}
        << "invalid --incoming \"1,18/08/01,10:20:30\": give NUMBER,TIME,TEXT";
    QTest::newRow("incoming number too long")
        << QStringList{"--incoming", QString(100, u'1') + ",t,a"} << "at most 99";
}

void TestSimOptions::badArguments()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);

    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments(options)), SimCommandLine::Outcome::Error);
    QVERIFY2(commandLine.errorText().contains(error), qPrintable(commandLine.errorText()));
    // The program prints this message as one line on standard error, so it may not contain a line
    // break.
    QVERIFY(!commandLine.errorText().contains(u'\n'));
}

void TestSimOptions::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<SimCommandLine::Outcome>("outcome");

    QTest::newRow("--help") << QStringList{"--help"} << SimCommandLine::Outcome::Help;
    QTest::newRow("-h") << QStringList{"-h"} << SimCommandLine::Outcome::Help;
    QTest::newRow("--version") << QStringList{"--version"} << SimCommandLine::Outcome::Version;
    QTest::newRow("-v") << QStringList{"-v"} << SimCommandLine::Outcome::Version;
    // The bad port alone would end in Error; the request for help counts even though it comes
    // after it.
    QTest::newRow("help wins over a bad value")
        << QStringList{"--tcp-port", "x", "--help"} << SimCommandLine::Outcome::Help;
}

void TestSimOptions::helpAndVersion()
{
    QFETCH(QStringList, options);
    QFETCH(SimCommandLine::Outcome, outcome);

    SimCommandLine commandLine;
    QCOMPARE(commandLine.parse(Arguments(options)), outcome);
    QCOMPARE(commandLine.versionText(), QStringLiteral("telvor-sim 2.00"));
}

void TestSimOptions::helpStatesTheChoices()
{
    SimCommandLine commandLine;
    // No parse() comes first: the help text does not depend on any arguments.
    const QString help = commandLine.helpText();
    for (const char *option : {"--listen", "--tcp-port", "--udp-port", "--reply", "--delay",
                               "--incoming", "--every", "--version"}) {
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
    // Text is wrapped by hand and by the parser, so a sentence may be split at any blank.
    const QString words = help.simplified();
    // Since simplified() leaves one space between words, the phrases here need single spaces as
    // well.
    for (const char *sentence :
         {"second client is refused", "answered at once with \"21\"", "in NUMBER TEXT",
          "first 32 bytes in hex and its length", "at most 64 wait their turn", "up to 64 KiB",
          "yy/MM/dd,HH:mm:ss is taken whole",
          "counted from when the TCP client connected or the UDP peer first sent"}) {
        QVERIFY2(words.contains(QLatin1String(sentence)), sentence);
    }
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_sim_options.moc"

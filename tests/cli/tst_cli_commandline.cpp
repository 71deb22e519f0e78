/*
 * Feeds argument lists straight to TelvorCommandLine, with no process started, and checks the
 * action that parse() returns. For a good list the options are then read from the accessor that
 * goes with the action, sendOptions() or listenOptions(); for a bad one errorText() is read. A new
 * TelvorCommandLine serves each parse, so no state passes from one case to the next.
 */
#include "cli/commandline.h"

#include <QtTest>

// telvor's command line: what each command takes from it, and the mistakes it refuses.
class TestCliCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void send();
    void textFromStandardInputUnlessGiven();
    void execTakesTheRest_data();
    void execTakesTheRest();
    void mistakes_data();
    void mistakes();
};

namespace {

// parse() takes the list as a program receives it, with the program's name first, so the tests
// need to give only what follows.
QStringList Telvor(const QStringList &arguments)
{
    return QStringList{"telvor"} + arguments;
}

} // namespace

void TestCliCommandLine::send()
{
    TelvorCommandLine commandLine;
    // Options stand between and after the numbers, which still come out as 111 and 222 in that
    // order. The blanks around the host are trimmed, and 2.5 seconds become 2500 ms.
    QCOMPARE(commandLine.parse(Telvor({"send", "111", "--host", " 10.0.0.5 ", "--udp",
                                       "--local-port", "5000", "--port", "4000", "--timeout", "2.5",
                                       "--retries", "0", "--json", "222", "--text", "hi"})),
             TelvorCommandLine::Action::Send);
    const SendOptions &options = commandLine.sendOptions();
    QCOMPARE(options.numbers, QStringList({"111", "222"}));
    QCOMPARE(options.link.host, QString("10.0.0.5"));
    QCOMPARE(options.link.port, quint16(4000));
    QVERIFY(options.link.udp);
    QCOMPARE(options.link.localPort, quint16(5000));
    QVERIFY(options.link.json);
    QCOMPARE(options.timeout, std::chrono::milliseconds(2500));
    // 0 is a valid count, so it must not be replaced by a default.
    QCOMPARE(options.retries, 0);
    QCOMPARE(options.text, std::optional<QString>("hi"));
}

void TestCliCommandLine::textFromStandardInputUnlessGiven()
{
    TelvorCommandLine fromInput;
    QCOMPARE(fromInput.parse(Telvor({"send", "--host", "h", "111"})),
             TelvorCommandLine::Action::Send);
    // No text is kept apart from an empty text: nullopt means that standard input is to be read,
    // while --text with an empty value, below, holds a value.
    QCOMPARE(fromInput.sendOptions().text, std::nullopt);
    QCOMPARE(fromInput.sendOptions().link.port, quint16(1234));
    QCOMPARE(fromInput.sendOptions().timeout, std::chrono::milliseconds(30000));

    TelvorCommandLine empty;
    QCOMPARE(empty.parse(Telvor({"send", "--host", "h", "111", "--text", ""})),
             TelvorCommandLine::Action::Send);
    QCOMPARE(empty.sendOptions().text, std::optional<QString>(""));
}

void TestCliCommandLine::execTakesTheRest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("programArguments");
    QTest::addColumn<bool>("json");

    // --exec ends telvor's own options. The --json that follows is handed to the program and json
    // stays false; in the next row it stands before --exec and is telvor's.
    QTest::newRow("options after the program are its own")
        << QStringList{"--host", "h", "--exec", "/bin/sh", "-c", "echo \"$TELVOR_TEXT\"", "--json"}
        << "/bin/sh" << QStringList{"-c", "echo \"$TELVOR_TEXT\"", "--json"} << false;
    QTest::newRow("options before it are telvor's")
        << QStringList{"--json", "--host", "h", "--exec", "notify"} << "notify" << QStringList{}
        << true;
    QTest::newRow("--exec=PROGRAM") << QStringList{"--host", "h", "--exec=notify", "-u", "x"}
                                    << "notify" << QStringList{"-u", "x"} << false;
    // The first --exec is the value of --host, so only the second one starts the program; a plain
    // search for the word would split the list too early.
    QTest::newRow("an option's value that reads --exec")
        << QStringList{"--host", "--exec", "--exec", "p"} << "p" << QStringList{} << false;
    QTest::newRow("no --exec") << QStringList{"--host", "h"} << "" << QStringList{} << false;
}

void TestCliCommandLine::execTakesTheRest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, program);
    QFETCH(QStringList, programArguments);
    QFETCH(bool, json);

    TelvorCommandLine commandLine;
    QCOMPARE(commandLine.parse(Telvor(QStringList{"listen"} + arguments)),
             TelvorCommandLine::Action::Listen);
    QCOMPARE(commandLine.listenOptions().program, program);
    QCOMPARE(commandLine.listenOptions().programArguments, programArguments);
    QCOMPARE(commandLine.listenOptions().link.json, json);
}

void TestCliCommandLine::mistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A part of the message is enough here; mistakes() looks for it anywhere in errorText().
    QTest::addColumn<QString>("error");

    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"sned"} << "unknown command \"sned\"";
    QTest::newRow("help for nothing")
        << QStringList{"help", "nothing"} << "telvor help takes send or listen";
    QTest::newRow("no host") << QStringList{"send", "111"} << "--host is missing";
    QTest::newRow("blank host") << QStringList{"send", "--host", " ", "111"} << "--host is missing";
    QTest::newRow("no number") << QStringList{"send", "--host", "h"}
                               << "no NUMBER given (see telvor help send)";
    QTest::newRow("number of letters")
        << QStringList{"send", "--host", "h", "111", "abc"} << "invalid NUMBER \"abc\"";
    // 21 digits, one more than a number may have.
    QTest::newRow("number too long")
        << QStringList{"send", "--host", "h", QString(21, u'1')} << "has more than 20 digits";
    QTest::newRow("port 0") << QStringList{"send", "--host", "h", "--port", "0", "1"}
                            << "invalid --port \"0\"";
    // 65535 is the largest port that fits a quint16, where 65536 would wrap to 0.
    QTest::newRow("port too big") << QStringList{"send", "--host", "h", "--port", "65536", "1"}
                                  << "invalid --port \"65536\"";
    QTest::newRow("port not a number")
        << QStringList{"listen", "--host", "h", "--port", "12a"} << "invalid --port \"12a\"";
    QTest::newRow("local port without UDP")
        << QStringList{"send", "--host", "h", "--local-port", "5000", "1"}
        << "--local-port is for --udp";
    QTest::newRow("listen over UDP without a local port")
        << QStringList{"listen", "--host", "h", "--udp"} << "--udp needs --local-port N";
    // Port 0 lets the system pick one, which gives a listener no port known beforehand, so it gets
    // the same answer as a missing option.
    QTest::newRow("listen over UDP on port 0")
        << QStringList{"listen", "--host", "h", "--udp", "--local-port", "0"}
        << "--udp needs --local-port N";
    QTest::newRow("zero timeout") << QStringList{"send", "--host", "h", "--timeout", "0", "1"}
                                  << "invalid --timeout \"0\"";
    QTest::newRow("endless timeout")
        << QStringList{"send", "--host", "h", "--timeout", "inf", "1"} << "invalid --timeout";
    QTest::newRow("negative retries")
        << QStringList{"send", "--host", "h", "--retries", "-1", "1"} << "invalid --retries";
    QTest::newRow("unknown option") << QStringList{"send", "--host", "h", "--colour", "1"}
                                    << "Unknown option 'colour' (see telvor help send)";
    // --host is the last argument here, so nothing follows that could be its value.
    QTest::newRow("value missing")
        << QStringList{"send", "1", "--host"} << "Missing value after '--host'";
    QTest::newRow("listen takes no numbers")
        << QStringList{"listen", "--host", "h", "111"} << "unexpected argument \"111\"";
    QTest::newRow("--exec without a program")
        << QStringList{"listen", "--host", "h", "--exec"} << "--exec needs a PROGRAM";
    QTest::newRow("--exec-timeout without --exec")
        << QStringList{"listen", "--host", "h", "--exec-timeout", "5"}
        << "--exec-timeout is for --exec";
}

void TestCliCommandLine::mistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    TelvorCommandLine commandLine;
    QCOMPARE(commandLine.parse(Telvor(arguments)), TelvorCommandLine::Action::Error);
    QVERIFY2(commandLine.errorText().contains(error), qPrintable(commandLine.errorText()));
    // Each message tested here has to end with a hint in parentheses, such as (see telvor help
    // send).
    QVERIFY2(commandLine.errorText().endsWith(u')'), qPrintable(commandLine.errorText()));
}

// No window is needed, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestCliCommandLine)
#include "tst_cli_commandline.moc"

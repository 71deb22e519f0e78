/*
 * Checks telvor's command line inside the test process: an argument list goes to
 * TelvorCommandLine::parse(), and the test then looks at the returned Action and at what the
 * object kept. A list that parses is judged by sendOptions() or listenOptions(), a refused one by
 * errorText(). Tests with a _data() partner run once per row, so a new case is usually just a new
 * row. The environment is shared by the whole process, so tests that set a variable there remove
 * it again before they check anything.
 */
#include "cli/commandline.h"

#include <QTemporaryDir>
#include <QtTest>

// telvor's command line: what each command takes from it, and the mistakes it refuses.
class TestCliCommandLine : public QObject
{
    Q_OBJECT
private slots:
    // The variables a shell may export for telvor would change what the rows mean.
    void initTestCase()
    {
        // With TELVOR_GATEWAY set, "send 111" parses as a message for that gateway, as
        // gatewayFromEnvironment() shows; the row "no host" uses the same arguments and expects
        // "--host is missing".
        qunsetenv("TELVOR_GATEWAY");
        qunsetenv("TELVOR_TOKEN_FILE");
    }
    void send();
    void textFromStandardInputUnlessGiven();
    void execTakesTheRest_data();
    void execTakesTheRest();
    void mistakes_data();
    void mistakes();
    void gateway();
    void gatewayFromEnvironment_data();
    void gatewayFromEnvironment();
    void tokenFile_data();
    void tokenFile();
};

namespace {

// Puts the program's name in front, where argv[0] stands in a real run, so the tests list just
// what a user types after it. An empty list thus becomes {"telvor"}, which is the "no command"
// case.
QStringList Telvor(const QStringList &arguments)
{
    return QStringList{"telvor"} + arguments;
}

} // namespace

// Numbers and options may be mixed: 111 stands before the options and 222 among them, and both are
// collected in the order given. The host loses the blanks around it, and 2.5 seconds become 2500
// ms. Zero retries is a valid choice, unlike a zero timeout.
void TestCliCommandLine::send()
{
    TelvorCommandLine commandLine;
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
    QCOMPARE(options.retries, 0);
    QCOMPARE(options.text, std::optional<QString>("hi"));
}

// The text is optional so that "not given" and "given but empty" stay apart: nullopt means the
// text is to come from standard input, while --text "" is a message with no characters.
void TestCliCommandLine::textFromStandardInputUnlessGiven()
{
    TelvorCommandLine fromInput;
    QCOMPARE(fromInput.parse(Telvor({"send", "--host", "h", "111"})),
             TelvorCommandLine::Action::Send);
    QCOMPARE(fromInput.sendOptions().text, std::nullopt);
    // The defaults when neither --port nor --timeout is given: port 1234 and 30 seconds.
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

    // The --json here comes after the program, so it lands in programArguments and telvor's own
    // json stays false.
    QTest::newRow("options after the program are its own")
        << QStringList{"--host", "h", "--exec", "/bin/sh", "-c", "echo \"$TELVOR_TEXT\"", "--json"}
        << "/bin/sh" << QStringList{"-c", "echo \"$TELVOR_TEXT\"", "--json"} << false;
    QTest::newRow("options before it are telvor's")
        << QStringList{"--json", "--host", "h", "--exec", "notify"} << "notify" << QStringList{}
        << true;
    QTest::newRow("--exec=PROGRAM") << QStringList{"--host", "h", "--exec=notify", "-u", "x"}
                                    << "notify" << QStringList{"-u", "x"} << false;
    // The first --exec is the value of --host, and the second is the option. A plain search for
    // the first "--exec" would split too early and take "--exec" as the program with "p" as its
    // argument.
    QTest::newRow("an option's value that reads --exec")
        << QStringList{"--host", "--exec", "--exec", "p"} << "p" << QStringList{} << false;
    // An empty program means that none was asked for.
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

// The error column holds a fragment that the message must contain, so a row can leave out whatever
// it does not want to pin down.
void TestCliCommandLine::mistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"sned"} << "unknown command \"sned\"";
    QTest::newRow("help for nothing")
        << QStringList{"help", "nothing"} << "telvor help takes send or listen";
    QTest::newRow("no host") << QStringList{"send", "111"} << "--host is missing";
    // The host is trimmed before it is checked, so a single blank counts as no host.
    QTest::newRow("blank host") << QStringList{"send", "--host", " ", "111"} << "--host is missing";
    QTest::newRow("no number") << QStringList{"send", "--host", "h"}
                               << "no NUMBER given (see telvor help send)";
    QTest::newRow("number of letters")
        << QStringList{"send", "--host", "h", "111", "abc"} << "invalid NUMBER \"abc\"";
    // 21 digits, one more than the longest number accepted.
    QTest::newRow("number too long")
        << QStringList{"send", "--host", "h", QString(21, u'1')} << "has more than 20 digits";
    // This row and the next lie just outside the valid range 1 to 65535 on either side.
    QTest::newRow("port 0") << QStringList{"send", "--host", "h", "--port", "0", "1"}
                            << "invalid --port \"0\"";
    QTest::newRow("port too big") << QStringList{"send", "--host", "h", "--port", "65536", "1"}
                                  << "invalid --port \"65536\"";
    // The whole value has to be a number; reading just the leading digits would accept this as
    // port 12.
    QTest::newRow("port not a number")
        << QStringList{"listen", "--host", "h", "--port", "12a"} << "invalid --port \"12a\"";
    QTest::newRow("local port without UDP")
        << QStringList{"send", "--host", "h", "--local-port", "5000", "1"}
        << "--local-port is for --udp";
    QTest::newRow("listen over UDP without a local port")
        << QStringList{"listen", "--host", "h", "--udp"} << "--udp needs --local-port N";
    // An explicit 0 gets the same answer as a missing port: binding to port 0 lets the system pick
    // one, which does not name a port to listen on.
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
    QTest::newRow("value missing")
        << QStringList{"send", "1", "--host"} << "Missing value after '--host'";
    QTest::newRow("listen takes no numbers")
        << QStringList{"listen", "--host", "h", "111"} << "unexpected argument \"111\"";
    QTest::newRow("--exec without a program")
        << QStringList{"listen", "--host", "h", "--exec"} << "--exec needs a PROGRAM";
    QTest::newRow("--exec-timeout without --exec")
        << QStringList{"listen", "--host", "h", "--exec-timeout", "5"}
        << "--exec-timeout is for --exec";
    // These options describe a direct link to a module, so each is refused beside --gateway. The
    // --name=value form keeps an option and its value in one string, and section() cuts it at the
    // first '=' for the message: "--port=1" gives "--port", while "--udp" has no '=' and stays
    // whole.
    for (const QString option : {"--host=h", "--port=1", "--udp", "--local-port=1"}) {
        QTest::addRow("%s with --gateway", qPrintable(option))
            << QStringList{"send", "--gateway", "http://127.0.0.1:8080", option, "1"}
            << option.section(u'=', 0, 0) + " is for a module";
    }
    // The reverse case: options that mean something just for a gateway are refused with --host.
    // The files t and c need not exist, since the expected message is about the combination and
    // not about reading them.
    for (const QString option :
         {"--token-file=t", "--ca-file=c", "--wait", "--wait-timeout=5", "--valid-for=5"}) {
        QTest::addRow("%s without --gateway", qPrintable(option))
            << QStringList{"send", "--host", "h", option, "1"}
            << option.section(u'=', 0, 0) + " is for --gateway";
    }
    QTest::newRow("gateway of another scheme")
        << QStringList{"send", "--gateway", "ftp://127.0.0.1", "1"} << "invalid gateway URL";
    QTest::newRow("gateway without a host")
        << QStringList{"send", "--gateway", "http://", "1"} << "invalid gateway URL";
    QTest::newRow("gateway with a query")
        << QStringList{"send", "--gateway", "http://h/?a=1", "1"} << "invalid gateway URL";
    QTest::newRow("--wait-timeout without --wait")
        << QStringList{"send", "--gateway", "http://h", "--wait-timeout", "5", "1"}
        << "--wait-timeout is for --wait";
    QTest::newRow("valid for 0 s")
        << QStringList{"send", "--gateway", "http://h", "--valid-for", "0", "1"} << "--valid-for";
    // The fragment stops after the colon, leaving the reason for the failure open.
    QTest::newRow("missing token file")
        << QStringList{"send", "--gateway", "http://h", "--token-file", "/nonexistent/t", "1"}
        << "--token-file /nonexistent/t: ";
    // A path that does not exist is reported in the same words as a file that holds no
    // certificate.
    QTest::newRow("CA file without a certificate")
        << QStringList{"send", "--gateway", "https://h", "--ca-file", "/nonexistent/ca", "1"}
        << "--ca-file /nonexistent/ca: no PEM certificate in it";
}

void TestCliCommandLine::mistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    TelvorCommandLine commandLine;
    QCOMPARE(commandLine.parse(Telvor(arguments)), TelvorCommandLine::Action::Error);
    QVERIFY2(commandLine.errorText().contains(error), qPrintable(commandLine.errorText()));
    // The closing parenthesis stands for the hint at the end of the message, such as "(see telvor
    // help send)", which tells the user where to read on.
    QVERIFY2(commandLine.errorText().endsWith(u')'), qPrintable(commandLine.errorText()));
}

void TestCliCommandLine::gateway()
{
    TelvorCommandLine commandLine;
    QCOMPARE(
        commandLine.parse(Telvor({"send", "--gateway", "https://gw.example:8443/sms/", "--wait",
                                  "--wait-timeout", "90", "--valid-for", "600", "--json",
                                  "--timeout", "4", "--retries", "2", "111", "--text", "hi"})),
        TelvorCommandLine::Action::Send);
    const SendOptions &options = commandLine.sendOptions();
    // QVERIFY leaves the function when there is no gateway, so the optional is not dereferenced
    // empty below.
    QVERIFY(options.gateway);
    QCOMPARE(options.gateway->url, QUrl("https://gw.example:8443/sms/"));
    QVERIFY(options.gateway->wait);
    QCOMPARE(options.gateway->waitTimeout, std::chrono::milliseconds(90000));
    // The validity stays a plain count of seconds, while the two timeouts are converted to
    // milliseconds: 90 becomes 90000 and 4 becomes 4000.
    QCOMPARE(options.gateway->validForSeconds, 600);
    QCOMPARE(options.gateway->token, QByteArray());
    QVERIFY(options.link.json);
    QCOMPARE(options.timeout, std::chrono::milliseconds(4000));
    QCOMPARE(options.retries, 2);
    QCOMPARE(options.numbers, QStringList{"111"});
}

// The environment names the gateway when no option names a gateway or a module.
void TestCliCommandLine::gatewayFromEnvironment_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("gateway");
    QTest::newRow("from the environment") << QStringList{} << "http://env:1";
    QTest::newRow("the option wins")
        << QStringList{"--gateway", "http://option:2"} << "http://option:2";
    // An empty string stands for no gateway. Here --host makes the parser ignore the variable; the
    // same pair given as options is a mistake.
    QTest::newRow("--host names the module") << QStringList{"--host", "h"} << "";
}

void TestCliCommandLine::gatewayFromEnvironment()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, gateway);

    qputenv("TELVOR_GATEWAY", "http://env:1");
    TelvorCommandLine commandLine;
    const TelvorCommandLine::Action action =
        commandLine.parse(Telvor(QStringList{"send"} + arguments + QStringList{"111"}));
    // The variable goes before the first check, because a failing QCOMPARE returns at once and
    // would leave it set for the tests that follow.
    qunsetenv("TELVOR_GATEWAY");
    QCOMPARE(action, TelvorCommandLine::Action::Send);
    const std::optional<GatewayOptions> &options = commandLine.sendOptions().gateway;
    // A missing gateway becomes a null QString, which compares equal to the row's empty string.
    QCOMPARE(options ? options->url.toString() : QString(), gateway);
}

// An empty error means that the file is accepted and token is what must come out of it. {file}
// stands for the path, which is not known until the test has made its temporary directory.
void TestCliCommandLine::tokenFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("othersRead");
    QTest::addColumn<bool>("fromEnvironment");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("error");
    QTest::newRow("one final line break dropped")
        << QByteArray("s3cret\n") << false << false << QByteArray("s3cret") << "";
    QTest::newRow("CR LF dropped")
        << QByteArray("s3cret\r\n") << false << false << QByteArray("s3cret") << "";
    QTest::newRow("from TELVOR_TOKEN_FILE")
        << QByteArray("s3cret") << false << true << QByteArray("s3cret") << "";
    QTest::newRow("readable by others")
        << QByteArray("s3cret\n") << true << false << QByteArray()
        << "--token-file {file}: it is readable by others than its owner (mode 0644; chmod 600 "
           "it)";
    // The message names the place the path came from, here the variable instead of the option.
    QTest::newRow("readable by others, from the environment")
        << QByteArray("s3cret\n") << true << true << QByteArray()
        << "TELVOR_TOKEN_FILE {file}: it is readable by others";
    QTest::newRow("empty") << QByteArray("\n") << false << false << QByteArray()
                           << "--token-file {file}: it holds no token";
    // Just one line break is dropped, so "s3cret\n" remains, and the break left in it counts as a
    // blank.
    QTest::newRow("two lines") << QByteArray("s3cret\n\n") << false << false << QByteArray()
                               << "--token-file {file}: the token holds a blank";
}

void TestCliCommandLine::tokenFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, othersRead);
    QFETCH(bool, fromEnvironment);
    QFETCH(QByteArray, token);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("token");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    // Closing writes out what is still buffered, so that parse() finds the full contents.
    file.close();
    // The mode is set explicitly so that the umask of whoever runs the tests does not decide the
    // result: 0600 here, and 0644 once group and others may read.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (othersRead) {
        permissions |= QFile::ReadGroup | QFile::ReadOther;
    }
    QVERIFY(file.setPermissions(permissions));

    QStringList arguments{"send", "--gateway", "http://127.0.0.1:8080", "111"};
    if (fromEnvironment) {
        qputenv("TELVOR_TOKEN_FILE", path.toLocal8Bit());
    } else {
        arguments << "--token-file" << path;
    }
    TelvorCommandLine commandLine;
    const TelvorCommandLine::Action action = commandLine.parse(Telvor(arguments));
    qunsetenv("TELVOR_TOKEN_FILE");
    if (error.isEmpty()) {
        QCOMPARE(action, TelvorCommandLine::Action::Send);
        QCOMPARE(commandLine.sendOptions().gateway->token, token);
    } else {
        QCOMPARE(action, TelvorCommandLine::Action::Error);
        // replace() changes the string it is called on, so it works on a copy of error.
        QVERIFY2(commandLine.errorText().contains(QString(error).replace("{file}", path)),
                 qPrintable(commandLine.errorText()));
    }
}

// Parsing needs no window system, so the test runs without a GUI application and without a
// display.
QTEST_GUILESS_MAIN(TestCliCommandLine)
#include "tst_cli_commandline.moc"

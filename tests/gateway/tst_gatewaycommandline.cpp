// telvor-gateway's command line and configuration file in process: each list of arguments
// and the options it gives, or the one line that refuses it.
#include "gateway/gatewayoptions.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The configuration files of the test, by the word that stands for the path of each.
const QList<std::pair<QString, QByteArray>> ConfigFiles = {
    {"CONFIG", "module=left=tcp://127.0.0.1:1, right=tcp://127.0.0.1:2\n"
               "max-queued=7\nname=from-file\nknown-module=x, y\n"},
    {"BADCONFIG", "colour=blue\n"},
    {"EXECCONFIG", "module=tcp://127.0.0.1:1\nname=gw\nexec-timeout=2\n"
                   "exec=/bin/echo \\\"a b\\\" c,d ; the file's own comment\n"},
    {"NOEXECCONFIG", "module=tcp://127.0.0.1:1\nname=gw\nexec=\n"},
    {"RULESCONFIG", "module=a=tcp://127.0.0.1:1, b=tcp://127.0.0.1:2\nname=gw\n"
                    "module-limit=a=30/minute,200/hour, b=1000/day\n"
                    "send-window=22:00-06:00, b=08:00-20:00\n"},
};

QString ModuleText(const ModuleSettings &module)
{
    const LinkSettings &link = module.link;
    return QStringLiteral("%1=%2 %3 %4")
               .arg(module.name, link.udp ? "UDP" : "TCP", link.host)
               .arg(link.port) +
           (link.udp ? QStringLiteral(" local %1").arg(link.localPort) : QString());
}

// "NAME COUNT/SECONDS,… WINDOW" for each module that has rules.
QString RulesText(const QList<ModuleSettings> &modules)
{
    // A module without rules gets a text too: its list of limits is empty and its window "always",
    // so "module  always" has two blanks between.
    QStringList texts;
    for (const ModuleSettings &module : modules) {
        QStringList limits;
        for (const ModuleLimit &limit : module.rules.limits) {
            // Milliseconds become seconds: 30/minute is kept as 60000 ms and reads "30/60s",
            // 1000/day reads "1000/86400s".
            limits.append(QStringLiteral("%1/%2s").arg(limit.count).arg(limit.windowMs / 1000));
        }
        // No window set means that sending is open at any time.
        const QString window = module.rules.window ? module.rules.window->text() : "always";
        texts.append(QStringLiteral("%1 %2 %3").arg(module.name, limits.join(u','), window));
    }
    return texts.join("; ");
}

QString DatabaseText(const StoreLocation &where)
{
    if (where.dialect == Sql::Dialect::Sqlite) {
        return "sqlite " + where.path;
    }
    return QStringLiteral("postgresql %1@%2 %3 %4")
        .arg(where.user, where.host)
        .arg(where.port)
        .arg(where.database);
}

// Option names and their values as texts.
using OptionTexts = QMap<QString, QString>;

// Every option as a text, by its name; a program and its arguments joined by "|".
OptionTexts Texts(const GatewayOptions &options)
{
    // In the order the options hold them, so a row's text also fixes the order of its modules.
    QStringList modules;
    for (const ModuleSettings &module : options.modules) {
        modules.append(ModuleText(module));
    }
    // Times are given in milliseconds, whatever unit the command line takes. Without a program the
    // text of "exec" is empty, since joining one empty string adds no "|". An option that a row
    // wants to compare needs an entry here.
    return {{"modules", modules.join(", ")},
            {"name", options.name},
            {"known-modules", options.knownModules.join(", ")},
            {"rules", RulesText(options.modules)},
            {"lease", QString::number(options.leaseMs)},
            {"listen",
             QStringLiteral("%1 %2").arg(options.listenAddress.toString()).arg(options.listenPort)},
            {"tls-cert", options.tlsCertificateFile},
            {"tls-key", options.tlsKeyFile},
            {"db", DatabaseText(options.database)},
            {"db-password-file", options.databasePasswordFile},
            {"tokens", options.tokensFile},
            {"max-attempts", QString::number(options.maxAttempts)},
            {"answer-timeout", QString::number(options.answerTimeout.count())},
            {"max-text-length", QString::number(options.maxTextLength)},
            {"store-timeout", QString::number(options.storeTimeout.count())},
            {"alert-max-length", QString::number(options.alertMaxLength)},
            {"max-queued", QString::number(options.maxQueued)},
            {"incoming-url", options.incomingUrl.toString()},
            {"incoming-secret-file", options.incomingSecretFile},
            {"incoming-ca-file", options.incomingCaFile},
            {"status-url", options.statusUrl.toString()},
            {"status-secret-file", options.statusSecretFile},
            {"exec", (QStringList{options.execProgram} + options.execArguments).join(u'|')},
            {"exec-timeout", QString::number(options.execTimeout.count())}};
}

} // namespace

// Calls the parser directly and starts no gateway. A row gives arguments and what is expected of
// them; withFiles() puts real paths in place of the words of ConfigFiles, and the result is
// compared as text. Each row uses a new GatewayCommandLine, so the rows share nothing but the
// files in m_dir.
class TestGatewayCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void helpAndVersion();

private:
    // The arguments with the names of ConfigFiles made the paths of the test's files.
    QStringList withFiles(QStringList arguments) const;
    // Used for a single argument and for an expected message, as a message may quote the path of a
    // file.
    QString withFiles(QString text) const;
    QString pathOf(const QString &word) const;

    // A member, so the files last as long as the test object; the folder is removed with it.
    QTemporaryDir m_dir;
};

// The files are written once and serve every row, so no row may change them.
void TestGatewayCommandLine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const auto &[name, text] : ConfigFiles) {
        QFile file(pathOf(name));
        // The file is closed at the end of each round, which writes out what is buffered before a
        // parser reads it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) > 0);
    }
}

QStringList TestGatewayCommandLine::withFiles(QStringList arguments) const
{
    // Works on the copy taken by value, so the row's own list keeps its words.
    for (QString &argument : arguments) {
        argument = withFiles(argument);
    }
    return arguments;
}

QString TestGatewayCommandLine::withFiles(QString text) const
{
    for (const auto &file : ConfigFiles) {
        // The word boundaries matter: CONFIG is also the end of BADCONFIG, EXECCONFIG and others,
        // and would be replaced inside them. Case counts, so the option --config is left alone.
        text.replace(QRegularExpression("\\b" + file.first + "\\b"), pathOf(file.first));
    }
    return text;
}

QString TestGatewayCommandLine::pathOf(const QString &word) const
{
    // BADCONFIG becomes badconfig.conf in the test's folder. The small letters keep a path already
    // put in from matching CONFIG in a later round.
    return m_dir.filePath(word.toLower() + ".conf");
}

// Only the options a row names are compared; "defaults" names them all.
void TestGatewayCommandLine::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<OptionTexts>("texts");

    // The least the rows build on. The module has no name of its own and comes out as "module".
    const QStringList module{"--module", "tcp://127.0.0.1:1234", "--name", "gw"};
    // The path of the database follows from the HOME that accepted() sets. The lease and the
    // timeouts are in milliseconds, so "60000" is a lease of 60 seconds.
    QTest::newRow("defaults") << module
                              << OptionTexts{{"modules", "module=TCP 127.0.0.1 1234"},
                                             {"name", "gw"},
                                             {"known-modules", ""},
                                             {"lease", "60000"},
                                             {"listen", "127.0.0.1 8080"},
                                             {"db", "sqlite /home/u/.local/state/telvor/telvor.db"},
                                             {"db-password-file", ""},
                                             {"tokens", ""},
                                             {"max-attempts", "5"},
                                             {"answer-timeout", "30000"},
                                             {"max-text-length", "1600"},
                                             {"store-timeout", "5000"},
                                             {"alert-max-length", "160"},
                                             {"max-queued", "100000"},
                                             {"incoming-url", ""},
                                             {"incoming-secret-file", ""},
                                             {"incoming-ca-file", ""},
                                             {"status-url", ""},
                                             {"status-secret-file", ""},
                                             {"exec", ""},
                                             {"exec-timeout", "60000"}};
    // The brackets separate an IPv6 address from its port and are not part of the host.
    QTest::newRow("named modules, TCP and UDP")
        << QStringList{"--module", "left=tcp://127.0.0.1:1",
                       "--module", "right=udp://[::1]:2?local-port=5",
                       "--name",   "gw"}
        << OptionTexts{{"modules", "left=TCP 127.0.0.1 1, right=UDP ::1 2 local 5"}};
    QTest::newRow("modules of other gateways")
        << module + QStringList{"--known-module", "right", "--known-module", "spare"}
        << OptionTexts{{"known-modules", "right, spare"}};
    // The times are given in seconds and held in milliseconds: 90 becomes 90000, 5 becomes 5000.
    // Attempts, lengths and the queue are plain counts and stay as given.
    QTest::newRow("numbers")
        << module +
               QStringList{
                   "--lease",      "90", "--max-attempts",     "2",  "--answer-timeout", "5",
                   "--max-queued", "10", "--alert-max-length", "70", "--store-timeout",  "2"}
        << OptionTexts{{"lease", "90000"},         {"max-attempts", "2"},
                       {"answer-timeout", "5000"}, {"store-timeout", "2000"},
                       {"max-queued", "10"},       {"alert-max-length", "70"}};
    // The limit itself is allowed: an alert may be as long as a text, but not longer.
    QTest::newRow("alerts as long as any text")
        << module + QStringList{"--max-text-length", "300", "--alert-max-length", "300"}
        << OptionTexts{{"max-text-length", "300"}, {"alert-max-length", "300"}};
    // Off loopback the tokens are required; the same address without them is refused below. The
    // rows expect such paths to be accepted whether or not the files exist.
    QTest::newRow("listening on the LAN with tokens")
        << module + QStringList{"--listen", "0.0.0.0:9000", "--tokens", "/etc/tokens"}
        << OptionTexts{{"listen", "0.0.0.0 9000"}, {"tokens", "/etc/tokens"}};
    QTest::newRow("HTTPS on the LAN")
        << module + QStringList{"--listen",   "0.0.0.0:8443", "--tokens",  "/etc/tokens",
                                "--tls-cert", "/etc/gw.crt",  "--tls-key", "/etc/gw.key"}
        << OptionTexts{{"tls-cert", "/etc/gw.crt"}, {"tls-key", "/etc/gw.key"}};
    // A loopback address as well, so it needs no tokens.
    QTest::newRow("IPv6 loopback")
        << module + QStringList{"--listen", "[::1]:8081"} << OptionTexts{{"listen", "::1 8081"}};
    QTest::newRow("a SQLite file") << module + QStringList{"--db", "sqlite:/srv/t.db"}
                                   << OptionTexts{{"db", "sqlite /srv/t.db"}};
    QTest::newRow("PostgreSQL with a password file")
        << module + QStringList{"--db", "postgresql://telvor@127.0.0.1:5433/sms",
                                "--db-password-file", "/etc/pw"}
        << OptionTexts{{"db", "postgresql telvor@127.0.0.1 5433 sms"},
                       {"db-password-file", "/etc/pw"}};
    // The file of certificate authorities is accepted because the URL is https.
    QTest::newRow("pushes") << module +
                                   QStringList{"--incoming-url",         "https://127.0.0.1:9/in",
                                               "--incoming-secret-file", "/etc/secret",
                                               "--incoming-ca-file",     "/etc/ca.pem"}
                            << OptionTexts{{"incoming-url", "https://127.0.0.1:9/in"},
                                           {"incoming-secret-file", "/etc/secret"},
                                           {"incoming-ca-file", "/etc/ca.pem"}};
    // Here only the status URL is https, and that is enough for --incoming-ca-file. No
    // --status-secret-file is given: the secret of the pushes serves for both, as long as there is
    // an --incoming-url.
    QTest::newRow("status callbacks signed with the pushes' secret")
        << module + QStringList{"--incoming-url",         "http://127.0.0.1:9/in",
                                "--incoming-secret-file", "/etc/secret",
                                "--status-url",           "https://127.0.0.1:9/status",
                                "--incoming-ca-file",     "/etc/ca.pem"}
        << OptionTexts{{"incoming-url", "http://127.0.0.1:9/in"},
                       {"incoming-secret-file", "/etc/secret"},
                       {"incoming-ca-file", "/etc/ca.pem"},
                       {"status-url", "https://127.0.0.1:9/status"}};
    // With its own secret, the status URL needs no --incoming-url beside it.
    QTest::newRow("status callbacks with a secret of their own")
        << module + QStringList{"--status-url", "http://127.0.0.1:9/status", "--status-secret-file",
                                "/etc/status-secret"}
        << OptionTexts{{"status-url", "http://127.0.0.1:9/status"},
                       {"status-secret-file", "/etc/status-secret"}};
    // The --name after the program belongs to the program, so the gateway's name stays "gw". The
    // timeout may have a fraction: 1.5 seconds are 1500 ms.
    QTest::newRow("--exec takes the rest, options too")
        << module + QStringList{"--exec-timeout", "1.5", "--exec", "/bin/echo", "--name", "x"}
        << OptionTexts{{"name", "gw"}, {"exec", "/bin/echo|--name|x"}, {"exec-timeout", "1500"}};
    // The form with "=" takes the rest as well, so --db=x goes to the program and does not set the
    // database.
    QTest::newRow("--exec=PROGRAM") << module + QStringList{"--exec=/bin/echo", "a", "--db=x"}
                                    << OptionTexts{{"exec", "/bin/echo|a|--db=x"}};
    // The first --exec is the value of --tokens and the second starts the program. A plain search
    // for the first --exec in the list would split it at the wrong place.
    QTest::newRow("a value that reads --exec stays a value")
        << module + QStringList{"--tokens", "--exec", "--exec", "/bin/echo"}
        << OptionTexts{{"tokens", "--exec"}, {"exec", "/bin/echo"}};
    QTest::newRow("a path alone is a SQLite file")
        << module + QStringList{"--db", "messages.db"} << OptionTexts{{"db", "sqlite messages.db"}};
    // The quotes hold "a b" together as one argument, the comma in c,d does not split it, and the
    // text from the semicolon on is dropped.
    QTest::newRow("the file's program split at blanks")
        << QStringList{"--config", "EXECCONFIG"}
        << OptionTexts{{"exec", "/bin/echo|a b|c,d"}, {"exec-timeout", "2000"}};
    // The file's program is replaced together with its arguments, so none of them reach /bin/true,
    // while the file's timeout still holds.
    QTest::newRow("--exec wins over the file's program")
        << QStringList{"--config", "EXECCONFIG", "--exec=/bin/true"}
        << OptionTexts{{"exec", "/bin/true"}, {"exec-timeout", "2000"}};
    // The window without a name comes last but does not replace b's own; it applies to a, which
    // has none.
    QTest::newRow("limits and send windows, a module's own window first")
        << QStringList{"--module",       "a=tcp://127.0.0.1:1",
                       "--module",       "b=tcp://127.0.0.1:2",
                       "--module-limit", "a=30/minute,200/hour",
                       "--module-limit", "b=1000/day",
                       "--send-window",  "b=08:00-20:00",
                       "--send-window",  "22:00-06:00"}
        << OptionTexts{{"rules", "a 30/60s,200/3600s 22:00-06:00; b 1000/86400s 08:00-20:00"}};
    // In the file a comma separates both the limits of a module and the modules. 200/hour has no
    // name before it and so belongs to a, while b= starts the next one. The outcome is the same as
    // in the row above.
    QTest::newRow("limits and send windows in the file")
        << QStringList{"--config", "RULESCONFIG"}
        << OptionTexts{{"rules", "a 30/60s,200/3600s 22:00-06:00; b 1000/86400s 08:00-20:00"}};
    // Two blanks, because the list of limits between them is empty.
    QTest::newRow("no limits, always open by default")
        << module << OptionTexts{{"rules", "module  always"}};
    // One setting holds several modules here, separated by commas, where the command line repeats
    // its option.
    QTest::newRow("the file's settings") << QStringList{"--config", "CONFIG"}
                                         << OptionTexts{{"modules", "left=TCP 127.0.0.1 1, "
                                                                    "right=TCP 127.0.0.1 2"},
                                                        {"name", "from-file"},
                                                        {"known-modules", "x, y"},
                                                        {"max-queued", "7"}};
    // The one --module replaces both modules of the file and is not added to them. The name, not
    // given on the command line, still comes from the file.
    QTest::newRow("the command line wins over the file")
        << QStringList{"--config", "CONFIG", "--module", "tcp://127.0.0.1:3", "--max-queued", "8"}
        << OptionTexts{
               {"modules", "module=TCP 127.0.0.1 3"}, {"name", "from-file"}, {"max-queued", "8"}};
}

void TestGatewayCommandLine::accepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(OptionTexts, texts);

    // Holds HOME alone, so the outcome does not depend on who runs the test or where.
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/u");
    GatewayCommandLine commandLine;
    // The name of the program comes first, as in the arguments of a real start.
    const GatewayCommandLine::Outcome outcome =
        commandLine.parse(QStringList{"telvor-gateway"} + withFiles(arguments), environment);
    QVERIFY2(outcome == GatewayCommandLine::Outcome::Run, qPrintable(commandLine.errorText()));
    const OptionTexts options = Texts(commandLine.options());
    for (auto text = texts.cbegin(); text != texts.cend(); ++text) {
        // Asked first because value() gives an empty text for a name that is not there, and a
        // misspelt option expected to be empty would pass.
        QVERIFY2(options.contains(text.key()), qPrintable(text.key()));
        QCOMPARE(options.value(text.key()), text.value());
    }
}

void TestGatewayCommandLine::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // Accepted as it stands, so that what a row adds to it is the one reason for the refusal.
    const QStringList module{"--module", "tcp://127.0.0.1:1", "--name", "gw"};
    QTest::newRow("no module") << QStringList{"--name", "gw"} << "--module is required";
    QTest::newRow("an unknown option")
        << module + QStringList{"--colour", "blue"} << "Unknown option 'colour'";
    QTest::newRow("an argument") << module + QStringList{"extra"}
                                 << "unexpected argument \"extra\"";
    QTest::newRow("a module that is no URL")
        << QStringList{"--module", "127.0.0.1:1234"}
        << "--module 127.0.0.1:1234 is not tcp://HOST:PORT or udp://HOST:PORT?local-port=N";
    // The message quotes the second of the two, the one that brings the name again.
    QTest::newRow("two modules of one name")
        << QStringList{"--module", "a=tcp://127.0.0.1:1", "--module", "a=tcp://127.0.0.1:2"}
        << "--module a=tcp://127.0.0.1:2: two modules are named \"a\"";
    // Names of gateways and of known modules keep to the same rule, as the next row shows.
    QTest::newRow("a gateway name with a blank")
        << QStringList{"--module", "tcp://127.0.0.1:1", "--name", "gate way"}
        << "--name \"gate way\" is not 1 to 63 letters, digits, \".\", \"_\" or \"-\"";
    QTest::newRow("a known module with a blank")
        << module + QStringList{"--known-module", "spare one"}
        << "--known-module \"spare one\" is not 1 to 63 letters, digits, \".\", \"_\" or \"-\"";
    // One below the least value allowed.
    QTest::newRow("a lease too short")
        << module + QStringList{"--lease", "2"}
        << "invalid --lease \"2\": give a whole number from 3 to 3600";
    // One above the greatest value allowed.
    QTest::newRow("texts longer than a request should be")
        << module + QStringList{"--max-text-length", "10001"}
        << "invalid --max-text-length \"10001\": give a whole number from 1 to 10000";
    // The 160 is the default, as the row gives no length for alerts. Whoever sets
    // --max-text-length below 160 has to lower --alert-max-length too.
    QTest::newRow("alerts cut longer than a text may be")
        << module + QStringList{"--max-text-length", "100"}
        << "--alert-max-length 160 is more than --max-text-length 100, so an alert cut to it "
           "could be refused";
    QTest::newRow("no time for the store")
        << module + QStringList{"--store-timeout", "0"}
        << "invalid --store-timeout \"0\": give a whole number from 1 to 3600";
    // A host name is refused even where it would mean a loopback address.
    QTest::newRow("listen on a name")
        << module + QStringList{"--listen", "localhost:80"}
        << "--listen localhost:80 is not ADDRESS:PORT (an IP address)";
    QTest::newRow("the LAN without tokens")
        << module + QStringList{"--listen", "0.0.0.0:8080"}
        << "--listen 0.0.0.0 is not a loopback address, which needs --tokens";
    QTest::newRow("a certificate without its key")
        << module + QStringList{"--tls-cert", "/etc/gw.crt"} << "--tls-cert needs --tls-key";
    QTest::newRow("a key without its certificate")
        << module + QStringList{"--tls-key", "/etc/gw.key"} << "--tls-key needs --tls-cert";
    // Text with :// in it is taken for a URL and not for the path of a SQLite file, unlike
    // messages.db above.
    QTest::newRow("a database of no known kind")
        << module + QStringList{"--db", "pg://x"}
        << "--db: a database URL starts with postgresql://";
    QTest::newRow("a SQLite database of no path")
        << module + QStringList{"--db", "sqlite:"}
        << "--db: a SQLite database needs the PATH of its file";
    // No --db is given, and the default is SQLite, which has no use for a password.
    QTest::newRow("a password file for SQLite")
        << module + QStringList{"--db-password-file", "/etc/pw"}
        << "--db-password-file is for --db postgresql://…";
    QTest::newRow("pushes without a secret")
        << module + QStringList{"--incoming-url", "http://127.0.0.1:1/"}
        << "--incoming-url needs --incoming-secret-file";
    QTest::newRow("a secret without pushes")
        << module + QStringList{"--incoming-secret-file", "/etc/secret"}
        << "--incoming-secret-file is for --incoming-url";
    // The secret is there so that the URL is the only fault; its path "s" never gets read, as the
    // scheme is refused.
    QTest::newRow("pushes to no web URL")
        << module + QStringList{"--incoming-url", "ftp://127.0.0.1/", "--incoming-secret-file", "s"}
        << "--incoming-url ftp://127.0.0.1/ is not an http:// or https:// URL";
    // The message names both ways out: a secret of its own, or that of the pushes.
    QTest::newRow("status callbacks without a secret")
        << module + QStringList{"--status-url", "http://127.0.0.1:1/"}
        << "--status-url needs --status-secret-file (or --incoming-secret-file with "
           "--incoming-url)";
    QTest::newRow("a status secret without callbacks")
        << module + QStringList{"--status-secret-file", "/etc/secret"}
        << "--status-secret-file is for --status-url";
    QTest::newRow("status callbacks to no web URL")
        << module + QStringList{"--status-url", "mailto:a@127.0.0.1", "--status-secret-file", "s"}
        << "--status-url mailto:a@127.0.0.1 is not an http:// or https:// URL";
    // Neither URL is https here, so the authorities would have nothing to check.
    QTest::newRow("certificate authorities for http://")
        << module + QStringList{"--incoming-url",         "http://127.0.0.1:1/",
                                "--incoming-secret-file", "s",
                                "--incoming-ca-file",     "/etc/ca.pem"}
        << "--incoming-ca-file is for an https:// --incoming-url or --status-url";
    QTest::newRow("certificate authorities without pushes")
        << module + QStringList{"--incoming-ca-file", "/etc/ca.pem"}
        << "--incoming-ca-file is for an https:// --incoming-url or --status-url";
    // The option stands last, with no argument left for it.
    QTest::newRow("--exec without a program")
        << module + QStringList{"--exec"} << "--exec needs a PROGRAM";
    QTest::newRow("--exec= without a program")
        << module + QStringList{"--exec="} << "--exec needs a PROGRAM";
    // The message gives the right form, as one dash is an easy slip.
    QTest::newRow("-exec with one dash") << module + QStringList{"-exec", "/bin/echo", "a"}
                                         << "-exec needs two dashes: --exec PROGRAM [ARG...], last";
    // The word in the expected message becomes the path of the file in refused(), just as it does
    // in the arguments.
    QTest::newRow("exec= without a program in the file")
        << QStringList{"--config", "NOEXECCONFIG"} << "exec= in NOEXECCONFIG names no PROGRAM";
    QTest::newRow("an exec timeout without --exec")
        << module + QStringList{"--exec-timeout", "5"} << "--exec-timeout is for --exec";
    // A name is required even with a single module, though --send-window may go without one.
    QTest::newRow("a limit of no module")
        << module + QStringList{"--module-limit", "30/minute"}
        << "--module-limit 30/minute needs a module's name: NAME=30/minute";
    // The first limit is right, so this shows that each one given is checked and not the first
    // alone.
    QTest::newRow("a second limit of no module")
        << module + QStringList{"--module-limit", "module=30/minute", "--module-limit", "5/hour"}
        << "--module-limit 5/hour needs a module's name: NAME=5/hour";
    // Shared by the three rows below: an unknown unit, a count of 0 and a missing count get the
    // same message, after the value that was given.
    const QString limitForms =
        "is not N/minute, N/hour or N/day (N from 1 to 1000000), separated by commas";
    QTest::newRow("a limit per week") << module + QStringList{"--module-limit", "module=3/week"}
                                      << "--module-limit module=3/week " + limitForms;
    QTest::newRow("a limit of none") << module + QStringList{"--module-limit", "module=0/minute"}
                                     << "--module-limit module=0/minute " + limitForms;
    QTest::newRow("a limit without its count")
        << module + QStringList{"--module-limit", "module=/hour"}
        << "--module-limit module=/hour " + limitForms;
    // One module may have a limit for each unit, but not two for the same one.
    QTest::newRow("a limit per minute twice")
        << module + QStringList{"--module-limit", "module=3/minute,5/minute"}
        << "--module-limit module=3/minute,5/minute gives the limit per minute twice";
    QTest::newRow("a limit of another module")
        << module + QStringList{"--module-limit", "x=3/minute"}
        << "--module-limit x=…: no --module is named \"x\"";
    // All limits of a module go into one value, as in module=3/minute,5/hour. A second option is
    // refused even when its unit is another.
    QTest::newRow("a module's limits twice")
        << module +
               QStringList{"--module-limit", "module=3/minute", "--module-limit", "module=5/hour"}
        << "--module-limit is given twice for \"module\"";
    // The end of the day cannot be written as 24:00; 23:59 is the last time accepted.
    QTest::newRow("a window past midnight's hour")
        << module + QStringList{"--send-window", "24:00-06:00"}
        << "--send-window 24:00-06:00 is not HH:MM-HH:MM (00:00 to 23:59)";
    QTest::newRow("a window of one hour") << module + QStringList{"--send-window", "08:00"}
                                          << "--send-window 08:00 is not HH:MM-HH:MM (00:00 to "
                                             "23:59)";
    // Equal times do not mean the whole day. A window that ends before it starts, such as
    // 22:00-06:00, is accepted and runs past midnight.
    QTest::newRow("a window never open")
        << module + QStringList{"--send-window", "08:00-08:00"}
        << "--send-window 08:00-08:00 starts where it ends, so it is never open";
    // Only one window may go without a name, as it is the one for modules that have none of their
    // own.
    QTest::newRow("two windows for every module")
        << module + QStringList{"--send-window", "08:00-20:00", "--send-window", "09:00-21:00"}
        << "--send-window is given twice for every module";
    QTest::newRow("a window of another module")
        << module + QStringList{"--send-window", "x=08:00-20:00"}
        << "--send-window x=…: no --module is named \"x\"";
    // Names in the file are checked like those on the command line, and the message adds which
    // file it was.
    QTest::newRow("an unknown setting in the file")
        << module + QStringList{"--config", "BADCONFIG"}
        << "--config BADCONFIG: unknown setting \"colour\"";
}

void TestGatewayCommandLine::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    GatewayCommandLine commandLine;
    // The environment is empty, without even a HOME, so these refusals must not depend on it.
    QCOMPARE(commandLine.parse(QStringList{"telvor-gateway"} + withFiles(arguments), {}),
             GatewayCommandLine::Outcome::Error);
    // The whole text is compared, so a change of wording in the parser has to be made in the rows
    // too.
    QCOMPARE(commandLine.errorText(), withFiles(error));
}

void TestGatewayCommandLine::helpAndVersion()
{
    GatewayCommandLine help;
    // "x" is no module URL and would be refused in a normal start: --help has to win before the
    // values are checked.
    QCOMPARE(help.parse({"telvor-gateway", "--module", "x", "--help"}, {}),
             GatewayCommandLine::Outcome::Help);
    QVERIFY(help.helpText().startsWith("Usage: telvor-gateway --module [NAME=]URL"));
    QVERIFY(help.helpText().contains("--exec PROGRAM [ARG...]"));
    GatewayCommandLine version;
    // Asked without --module, which a normal start requires.
    QCOMPARE(version.parse({"telvor-gateway", "--version"}, {}),
             GatewayCommandLine::Outcome::Version);
    QVERIFY(GatewayCommandLine::versionText().startsWith("telvor-gateway "));
}

QTEST_GUILESS_MAIN(TestGatewayCommandLine)
#include "tst_gatewaycommandline.moc"

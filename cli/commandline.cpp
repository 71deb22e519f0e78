/*
 * Turns telvor's argument list into an Action and the values that go with it: m_send or m_listen
 * for a command to run, m_shown for text to print, m_error for a refusal. parse() picks the
 * command by its first word, and parseSend() or parseListen() feeds the rest to a Qt parser built
 * from the same option list that the help prints. The parsed values are then read and
 * range-checked one after the other, and the first problem ends the parse through fail(). The
 * option structs are filled in as the reading goes on, so they are complete only when the Action
 * is Send or Listen.
 */
#include "cli/commandline.h"

#include "base/execarguments.h"
#include "base/optionvalues.h"
#include "base/programtext.h"
#include "base/secretfile.h"
#include "cli/exitstatus.h"
#include "cli/gatewaysender.h"
#include "cli/listener.h"
#include "cli/output.h"
#include "cli/sender.h"
#include "link/reconnectdelay.h"
#include "process/execrunner.h"
#include "sms/recipientnumber.h"

#include <QFile>

namespace {

// One day, 86400 s, the upper limit for --timeout, --wait-timeout and --exec-timeout. In
// milliseconds that is 86,400,000, which still fits a 32-bit int.
constexpr double MaxSeconds = 24 * 3600;
// The upper limit for --retries; the lower one is 0, so a command can also ask for no retry.
constexpr int MaxRetries = 100;
// A year, the most the gateway takes.
constexpr int MaxValidForSeconds = 366 * 24 * 3600;
// Far beyond any token; a bound on what a wrong file costs.
constexpr qint64 MaxTokenFileBytes = 64 * 1024;

// Refused once a gateway is in use. --json, --timeout, --retries, --text and --allow-empty stand
// in neither list because both ways of sending take them. The names must match the option lists
// below exactly: for an undefined name isSet() just warns and answers false, so the refusal would
// silently stop working.
const QStringList ModuleOnlyOptions{QStringLiteral("host"), QStringLiteral("port"),
                                    QStringLiteral("udp"), QStringLiteral("local-port")};
// Refused when the text goes straight to a module. --gateway itself is not listed: given with an
// empty value it selects the module way and is not refused here.
const QStringList GatewayOnlyOptions{QStringLiteral("token-file"), QStringLiteral("ca-file"),
                                     QStringLiteral("wait"), QStringLiteral("wait-timeout"),
                                     QStringLiteral("valid-for")};

// The description is read as Latin-1, one character per byte, so text beyond that range needs a
// QString instead.
QCommandLineOption Flag(const char *name, const char *description)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description));
}

// The value name is what makes the option take an argument; without one, as in Flag(), Qt treats
// it as a switch.
QCommandLineOption Valued(const char *name, const char *description, const char *value)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(value));
}

// For descriptions put together at run time, such as those that quote a default with arg().
QCommandLineOption Valued(const char *name, const QString &description, const char *value)
{
    return QCommandLineOption(QLatin1String(name), description, QLatin1String(value));
}

// Lets the help quote the millisecond constants that the running code uses, so that a changed
// constant changes the text with it.
QString Seconds(int ms)
{
    return SecondsText(std::chrono::milliseconds(ms));
}

// Declared as an ordinary option because parse(), unlike process(), does not act on it:
// parseSend() and parseListen() test it themselves and return the text through show().
QCommandLineOption HelpOption()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Show this help."));
}

// The options that send and listen share. The two differ in what the local port means and in when
// --host is required, hence the parameters; readLink() enforces the requirement, since Qt's parser
// knows no mandatory options.
QList<QCommandLineOption> LinkOptionList(const char *localPortDescription,
                                         const char *required = "required")
{
    return {
        Valued("host",
               QStringLiteral("The module's address: IPv4, IPv6 or a host name (%1).")
                   .arg(QLatin1String(required)),
               "HOST"),
        Valued("port", "The module's port (default 1234).", "N"),
        Flag("udp", "Use UDP instead of TCP."),
        Valued("local-port", localPortDescription, "N"),
        Flag("json", "Write one JSON object per line instead of plain lines."),
    };
}

// Serves both as the parser's definition in parseSend() and as the source of the options part in
// sendHelp(), so an option added here shows up in both. It still has to be read in parseSend(),
// readLink() or readGateway() to have an effect, and one that suits only one way of sending
// belongs in ModuleOnlyOptions or GatewayOnlyOptions too.
QList<QCommandLineOption> SendOptionList()
{
    // The defaults quoted below come from freshly constructed option structs, the same values that
    // stay in force when the option is absent, so help and behaviour cannot drift apart.
    return LinkOptionList("UDP: the local port to send from and receive the answers on "
                          "(default 0: the system picks one). A module set to answer to a "
                          "fixed port needs that port here.",
                          "required without --gateway") +
           QList<QCommandLineOption>{
               Valued("text",
                      "The message text; without it, standard input is read to its "
                      "end.",
                      "TEXT"),
               Flag("allow-empty", "Send an empty text too; without it an empty text is refused."),
               Valued("timeout",
                      QStringLiteral("Seconds to wait for the connection and for each answer "
                                     "(default %1; fractions allowed).")
                          .arg(SecondsText(SendOptions().timeout)),
                      "SECONDS"),
               Valued("retries",
                      QStringLiteral("How often a busy answer is retried, %1 s apart (default "
                                     "%2); with --gateway, a request that timed out, lost its "
                                     "connection or got 503.")
                          .arg(Seconds(Sender::BusyPauseMs))
                          .arg(SendOptions().retries),
                      "N"),
               Valued("gateway",
                      "Post the messages to the telvor-gateway at URL (http:// or https://) "
                      "instead of opening the module; TELVOR_GATEWAY gives it too.",
                      "URL"),
               Valued("token-file",
                      "With --gateway: the API token, from a file only its owner may read; "
                      "TELVOR_TOKEN_FILE gives it too.",
                      "FILE"),
               Valued("ca-file",
                      "With an https:// gateway: trust the certificate authorities in this PEM "
                      "file too.",
                      "FILE"),
               Flag("wait", "With --gateway: wait for each message's final status."),
               Valued("wait-timeout",
                      QStringLiteral("With --wait: give up waiting after SECONDS (default %1).")
                          .arg(SecondsText(GatewayOptions().waitTimeout)),
                      "SECONDS"),
               Valued("valid-for",
                      "With --gateway: the message expires unsent after SECONDS (whole).",
                      "SECONDS"),
               HelpOption(),
           };
}

// Used three times: to split off the program's arguments, to parse what remains and to print the
// help.
QList<QCommandLineOption> ListenOptionList()
{
    return LinkOptionList("UDP (required with --udp): the local port the module sends its "
                          "reports to.") +
           QList<QCommandLineOption>{
               Valued("exec",
                      "For each incoming message run PROGRAM with the ARGs that follow it, "
                      "with TELVOR_NUMBER, TELVOR_TIME and TELVOR_TEXT in its environment. "
                      "Must come last.",
                      "PROGRAM"),
               Valued("exec-timeout",
                      QStringLiteral("Kill a program still running after SECONDS (default %1; "
                                     "fractions allowed).")
                          .arg(SecondsText(ListenOptions().execTimeout)),
                      "SECONDS"),
               HelpOption(),
           };
}

// The options part of the parser's help, under our own usage lines.
QString OptionsHelp(const QList<QCommandLineOption> &options)
{
    // This parser never sees any arguments; it exists only to have Qt lay out the option table.
    QCommandLineParser parser;
    parser.addOptions(options);
    const QString text = parser.helpText();
    // Cuts off the usage line that Qt puts in front. Were the heading not found, indexOf() would
    // give -1 and mid(-1) the whole text, so the help would grow a line rather than vanish.
    return text.mid(text.indexOf(QStringLiteral("Options:")));
}

// An empty string in the list becomes a blank line. No line break follows the last paragraph.
QString Join(const QStringList &paragraphs)
{
    return paragraphs.join(u'\n');
}

} // namespace

// Expects the program's name at index 0 and the command at index 1. Both mid(2) and value(1)
// accept a shorter list and give an empty result, so a bare "telvor" reaches the first check below
// without an index out of range.
TelvorCommandLine::Action TelvorCommandLine::parse(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(2);
    const QString command = arguments.value(1);
    if (command.isEmpty()) {
        return fail(QStringLiteral("no command given: use telvor send or telvor listen"));
    }
    if (command == u"send") {
        return parseSend(rest);
    }
    if (command == u"listen") {
        return parseListen(rest);
    }
    // Whatever follows --version is ignored, while the help forms below look at the rest.
    if (command == u"-v" || command == u"--version") {
        return show(versionText());
    }
    // The order of the help checks matters. "telvor help" alone ends here, "telvor help send" and
    // "telvor help listen" in the next two, and any other word after help falls through to the
    // error that names the two topics. "-h" or "--help" with more words behind it is reported as
    // an unknown command.
    if ((command == u"-h" || command == u"--help" || command == u"help") && rest.isEmpty()) {
        return show(generalHelp());
    }
    if (command == u"help" && rest.size() == 1 && rest[0] == u"send") {
        return show(sendHelp());
    }
    if (command == u"help" && rest.size() == 1 && rest[0] == u"listen") {
        return show(listenHelp());
    }
    if (command == u"help") {
        return fail(QStringLiteral("telvor help takes send or listen"));
    }
    return fail(
        QStringLiteral("unknown command \"%1\": use telvor send or telvor listen").arg(command));
}

// The text is wrapped by hand, so a changed sentence needs its line breaks set anew.
QString TelvorCommandLine::generalHelp()
{
    return Join({
        QStringLiteral("Usage: telvor send --host HOST [options] NUMBER... [--text TEXT]"),
        QStringLiteral("       telvor send --gateway URL [options] NUMBER... [--text TEXT]"),
        QStringLiteral("       telvor listen --host HOST [options] [--exec PROGRAM [ARG...]]"),
        QStringLiteral("       telvor help [send | listen]"),
        QStringLiteral("       telvor --version"),
        QString(),
        QStringLiteral("Sends text messages through a network SMS module and prints its "
                       "reports, for\nscripts, cron jobs and monitoring hooks: the same "
                       "requests, reports and log lines\nas the Telvor-Embed window."),
        QString(),
        QStringLiteral("Commands:"),
        QStringLiteral("  send    send a text to each NUMBER and wait for the module's answer"),
        QStringLiteral("  listen  print every report of the module as it arrives; run a "
                       "program for\n          each incoming message with --exec"),
        QString(),
        QStringLiteral("\"telvor help send\" and \"telvor help listen\" show their options."),
        QString(),
        QStringLiteral("Exit status:"),
        ExitStatusHelp(),
        QString(),
        QStringLiteral("Environment: telvor send reads TELVOR_GATEWAY and TELVOR_TOKEN_FILE "
                       "as --gateway\nand --token-file (an option wins; --host names the "
                       "module even with\nTELVOR_GATEWAY set); telvor listen --exec gives its "
                       "program TELVOR_NUMBER,\nTELVOR_TIME and TELVOR_TEXT."),
    });
}

// The option table at the end comes from SendOptionList(), but the usage lines and the prose are
// written out here and must be kept in step with it by hand.
QString TelvorCommandLine::sendHelp()
{
    // The arg() below belongs to the long literal alone. Its four strings replace %1 to %4 in one
    // pass, in the order given: busy pause, poll pause, first retry pause, longest retry pause.
    return Join({
        QStringLiteral("Usage: telvor send --host HOST [--port N] [--udp [--local-port N]] "
                       "[--json]\n                   [--timeout SECONDS] [--retries N] "
                       "[--allow-empty] NUMBER... [--text TEXT]"),
        QStringLiteral("       telvor send --gateway URL [--token-file FILE] [--ca-file FILE] "
                       "[--wait\n                   [--wait-timeout SECONDS]] [--valid-for "
                       "SECONDS] [--json]\n                   [--timeout SECONDS] [--retries N] "
                       "[--allow-empty] NUMBER... [--text TEXT]"),
        QString(),
        QStringLiteral(
            "Sends the text to each NUMBER in turn, one request per number, and waits for the\n"
            "module's answer before the next. Without --text the text is standard input, read\n"
            "to its end as UTF-8: a final newline is dropped and every other line break is\n"
            "sent as CR LF, as the window sends it. Input that is not UTF-8 is refused, and\n"
            "so is an empty text unless --allow-empty is given. A NUMBER is an optional +\n"
            "and 1 to 20 digits.\n"
            "\n"
            "Each number gets one line on standard output: the number and the window's log\n"
            "line for the answer (\"13800138000 短信发送成功！\"), or what happened instead.\n"
            "An incoming message that arrives meanwhile gets a line of its own that starts\n"
            "with \"incoming\". A busy answer (\"上一条短信正在发送中，请稍后再发！\") is retried\n"
            "after %1 s, up to --retries times, as standard error says. A failure of the link\n"
            "is named on standard error in the words of the window's error box\n"
            "(\"错误1:对方拒绝连接，请检查IP地址和远程端口\").\n"
            "\n"
            "TCP by default: telvor connects to HOST and the port. With --udp it binds\n"
            "--local-port and sends from it; only datagrams from an address of HOST count as\n"
            "answers. --json writes {kind, number, result, line, address, port, elapsed_ms}\n"
            "per number, with kind \"result\", and incoming messages as telvor listen --json\n"
            "does, with kind \"incoming\".\n"
            "\n"
            "--gateway (or TELVOR_GATEWAY) posts the text for every NUMBER in one request to\n"
            "telvor-gateway's POST /v1/messages instead of opening the module, which serves\n"
            "one client: the gateway queues it for its modules. The bearer token comes from\n"
            "--token-file (or TELVOR_TOKEN_FILE), a file only its owner may read; one final\n"
            "line break is dropped. Each number gets the line \"NUMBER ID queued\" with the\n"
            "gateway's message id. With --wait telvor asks for each message every %2 s until\n"
            "its final status and writes \"NUMBER ID STATUS [REASON]\" (\"13800138000 42 sent\",\n"
            "\"13800138000 42 failed module-failed\"), up to --wait-timeout. A request that\n"
            "gets no answer within --timeout, loses its connection or gets 503 is sent again\n"
            "after %3 s, doubling up to %4 s, up to --retries times; the POST keeps its\n"
            "Idempotency-Key, a new one for each run of telvor, so that the gateway queues\n"
            "it once. --json writes {kind, number, id, result, status, reason, module,\n"
            "attempts, line, gateway, elapsed_ms} per number, with kind \"queued\" and then\n"
            "\"result\". --host, --port, --udp and --local-port are refused with --gateway.")
            .arg(Seconds(Sender::BusyPauseMs), Seconds(GatewaySender::PollPauseMs),
                 Seconds(GatewaySender::FirstRetryPauseMs),
                 Seconds(GatewaySender::LongestRetryPauseMs)),
        QString(),
        OptionsHelp(SendOptionList()),
        QStringLiteral("Exit status:"),
        ExitStatusHelp(),
    });
}

// Has exit status text of its own, since listen ends with fewer statuses than the shared list
// covers.
QString TelvorCommandLine::listenHelp()
{
    // Each arg() call fills the lowest-numbered place marker still left, wherever it stands in the
    // text. The calls must therefore follow the numbers: %1 and %2 the reconnect delays, %3 the
    // queue limit, %4 the grace period, %5 the byte limit, although %5 is printed before %3.
    // Swapping two calls would compile and print wrong figures.
    return Join({
        QStringLiteral("Usage: telvor listen --host HOST [--port N] [--udp --local-port N] "
                       "[--json]\n                     [--exec-timeout SECONDS] [--exec "
                       "PROGRAM [ARG...]]"),
        QString(),
        QStringLiteral(
            "Prints every report of the module, one line each on standard output as it\n"
            "arrives: the time (ISO 8601, local), the module's address and the window's log\n"
            "line. Control characters of a message are written as \\r, \\n, \\t or \\xHH. With\n"
            "--json: one object per line with time, address, port, kind, line and, for an\n"
            "incoming message, number, module_time and text, exactly as received.\n"
            "\n"
            "TCP: when the connection fails or the module ends it, telvor connects again\n"
            "after a delay that grows from %1 s to %2 s, and says so on standard error.\n"
            "UDP: it binds --local-port, the port the module sends its reports to, for as\n"
            "long as it runs, and takes only datagrams from an address of HOST.\n"
            "\n"
            "--exec runs PROGRAM with the ARGs after it for every incoming message, one at a\n"
            "time, never through a shell: the message is in its environment as\n"
            "TELVOR_NUMBER, TELVOR_TIME (the module's time stamp) and TELVOR_TEXT, and the\n"
            "whole text is on its standard input: TELVOR_TEXT holds only the first %5 bytes\n"
            "of a longer one. Its output goes to telvor's standard error. A program still\n"
            "running after --exec-timeout is killed with its process group.\n"
            "Messages wait for their turn, up to %3; one more is dropped and reported.\n"
            "Each program's exit status is reported on standard error.\n"
            "\n"
            "SIGINT or SIGTERM ends telvor listen with status 0 once the current line is\n"
            "written and the running program's process group is gone: it gets SIGTERM, and\n"
            "SIGKILL %4 s later.")
            .arg(Seconds(ReconnectDelay::FirstDelayMs), Seconds(ReconnectDelay::LongestDelayMs))
            .arg(ExecRunner::DefaultQueueLimit)
            .arg(Seconds(ExecRunner::StopGraceMs))
            .arg(ExecRunner::MostEnvironmentTextBytes),
        QString(),
        OptionsHelp(ListenOptionList()),
        QStringLiteral("Exit status: 0 after SIGINT or SIGTERM, 2 for a bad command line, "
                       "8 when the\nUDP port cannot be bound."),
    });
}

QString TelvorCommandLine::versionText()
{
    return VersionText(ProgramName);
}

// Chooses between module and gateway first, since that decides which options are allowed and which
// reader runs, and then reads what both ways share.
TelvorCommandLine::Action TelvorCommandLine::parseSend(const QStringList &rest)
{
    QCommandLineParser parser;
    parser.addOptions(SendOptionList());
    if (!parser.parse(QStringList{QStringLiteral("telvor send")} + rest)) {
        // Qt's messages end in a full stop, which would be left standing in front of the hint that
        // fail() adds.
        return fail(WithoutFullStop(parser.errorText()), QStringLiteral("send"));
    }
    // Checked before anything is required, so that "telvor send --help" works without a host or a
    // number. An unknown option is still an error even beside --help.
    if (parser.isSet(QStringLiteral("help"))) {
        return show(sendHelp());
    }
    // An option wins over the environment: --host names the module even with TELVOR_GATEWAY.
    QString gateway = parser.value(QStringLiteral("gateway"));
    // The environment counts only when neither option is given. With TELVOR_GATEWAY set, "--host
    // H" goes to the module, while "--port 1234" alone still selects the gateway and is then
    // refused as a module option.
    if (!parser.isSet(QStringLiteral("gateway")) && !parser.isSet(QStringLiteral("host"))) {
        gateway = qEnvironmentVariable("TELVOR_GATEWAY");
    }
    const QStringList &foreign = gateway.isEmpty() ? GatewayOnlyOptions : ModuleOnlyOptions;
    // Reports the first match in the order of the list, not of the command line: with --gateway,
    // "--port 1 --host H" is refused because of --host.
    for (const QString &name : foreign) {
        if (parser.isSet(name)) {
            return fail(gateway.isEmpty()
                            ? QStringLiteral("--%1 is for --gateway").arg(name)
                            : QStringLiteral("--%1 is for a module; through a gateway, the "
                                             "gateway reaches its modules")
                                  .arg(name),
                        QStringLiteral("send"));
        }
    }
    // Just one of the two readers runs, so whatever both ways need, such as --json, has to be read
    // in each of them.
    const bool linkRead =
        gateway.isEmpty() ? readLink(parser, &m_send.link) : readGateway(parser, gateway);
    // The chain stops at the first reader that fails, which leaves its message in m_error for
    // fail() below; a later reader could otherwise overwrite it.
    if (!linkRead ||
        !ReadSecondsOption(parser, QStringLiteral("timeout"), MaxSeconds, &m_send.timeout,
                           &m_error) ||
        !ReadWholeNumberOption(parser, QStringLiteral("retries"), 0, MaxRetries, &m_send.retries,
                               &m_error)) {
        return fail(m_error, QStringLiteral("send"));
    }
    // Whatever is neither an option nor an option's value counts as a number. Qt accepts options
    // after positional arguments by default, which is what allows "NUMBER... --text TEXT".
    m_send.numbers = parser.positionalArguments();
    if (m_send.numbers.isEmpty()) {
        return fail(QStringLiteral("no NUMBER given"), QStringLiteral("send"));
    }
    // All the numbers are checked before Send is returned, so one mistyped number stops the whole
    // command and not half of the messages. as_const keeps the loop from detaching the shared
    // list.
    for (const QString &number : std::as_const(m_send.numbers)) {
        const QString problem = RecipientNumberProblem(number);
        if (!problem.isEmpty()) {
            return fail(
                QStringLiteral("invalid NUMBER \"%1\": %2").arg(VisibleText(number), problem),
                QStringLiteral("send"));
        }
    }
    m_send.allowEmpty = parser.isSet(QStringLiteral("allow-empty"));
    // Left untouched without --text, the case in which the text is to come from standard input.
    if (parser.isSet(QStringLiteral("text"))) {
        m_send.text = parser.value(QStringLiteral("text"));
    }
    return Action::Send;
}

// The --exec part is split off before Qt sees the arguments; the checks that need several options
// together come last, when all the values have been read.
TelvorCommandLine::Action TelvorCommandLine::parseListen(const QStringList &rest)
{
    // Only exec.own goes to the parser. In "--host H --exec prog --json" the --json is the
    // program's argument, and Qt would otherwise take it for telvor's own.
    const ExecArguments exec = SplitAtExec(rest, ListenOptionList());
    // Comes before the help check, so an --exec with nothing after it is an error even if --help
    // is given too.
    if (exec.given && exec.program.isEmpty()) {
        return fail(ExecNeedsProgramText(), QStringLiteral("listen"));
    }
    m_listen.program = exec.program;
    m_listen.programArguments = exec.programArguments;
    QCommandLineParser parser;
    parser.addOptions(ListenOptionList());
    if (!parser.parse(QStringList{QStringLiteral("telvor listen")} + exec.own)) {
        return fail(WithoutFullStop(parser.errorText()), QStringLiteral("listen"));
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return show(listenHelp());
    }
    if (!readLink(parser, &m_listen.link) ||
        !ReadSecondsOption(parser, QStringLiteral("exec-timeout"), MaxSeconds,
                           &m_listen.execTimeout, &m_error)) {
        return fail(m_error, QStringLiteral("listen"));
    }
    // The program's own arguments have already been taken out, so anything left here is a stray
    // word. It is refused rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()),
                    QStringLiteral("listen"));
    }
    // Sending may use port 0 and let the system pick, as the module answers to where the request
    // came from. A listener must be bound to the port that the module already sends to, so 0 is
    // refused here, given or defaulted. The check cannot move into readLink(), which send shares.
    if (m_listen.link.udp && m_listen.link.localPort == 0) {
        return fail(QStringLiteral("--udp needs --local-port N, the port the module sends its "
                                   "reports to"),
                    QStringLiteral("listen"));
    }
    if (parser.isSet(QStringLiteral("exec-timeout")) && m_listen.program.isEmpty()) {
        return fail(QStringLiteral("--exec-timeout is for --exec"), QStringLiteral("listen"));
    }
    return Action::Listen;
}

// Writes straight into link as it goes, so after a false return link may be half filled and
// m_error says why.
bool TelvorCommandLine::readLink(QCommandLineParser &parser, LinkOptions *link)
{
    // Trimmed first, so that a host of nothing but blanks counts as missing.
    link->host = parser.value(QStringLiteral("host")).trimmed();
    if (link->host.isEmpty()) {
        m_error = QStringLiteral("--host is missing: give the module's address, for example "
                                 "--host 192.168.1.100");
        return false;
    }
    link->udp = parser.isSet(QStringLiteral("udp"));
    link->json = parser.isSet(QStringLiteral("json"));
    // The lower bounds differ: the module's port must be at least 1, while 0 is a valid local port
    // and means that the system picks one.
    if (!ReadPortOption(parser, QStringLiteral("port"), 1, &link->port, &m_error) ||
        !ReadPortOption(parser, QStringLiteral("local-port"), 0, &link->localPort, &m_error)) {
        return false;
    }
    // TCP has no use for the option, so it is refused instead of being silently dropped.
    if (parser.isSet(QStringLiteral("local-port")) && !link->udp) {
        m_error = QStringLiteral("--local-port is for --udp");
        return false;
    }
    return true;
}

// Collects everything in a local GatewayOptions and hands it to m_send only at the end, so that a
// failure on the way, a half-read token file included, leaves m_send.gateway as it was.
bool TelvorCommandLine::readGateway(QCommandLineParser &parser, const QString &url)
{
    GatewayOptions gateway;
    // Strict mode makes a malformed URL invalid, where the default mode would try to repair it.
    gateway.url = QUrl(url, QUrl::StrictMode);
    const QString scheme = gateway.url.scheme();
    if (!gateway.url.isValid() || (scheme != u"http" && scheme != u"https") ||
        gateway.url.host().isEmpty() || gateway.url.hasQuery() || gateway.url.hasFragment()) {
        m_error = QStringLiteral("invalid gateway URL \"%1\": give http:// or https://, a "
                                 "host and perhaps a port, for example http://127.0.0.1:8080")
                      .arg(VisibleText(url));
        return false;
    }
    // Presence decides, not content: an empty --token-file still wins over TELVOR_TOKEN_FILE. An
    // empty path from either one means no token and is no error here.
    const bool tokenOption = parser.isSet(QStringLiteral("token-file"));
    const QString tokenFile = tokenOption ? parser.value(QStringLiteral("token-file"))
                                          : qEnvironmentVariable("TELVOR_TOKEN_FILE");
    if (!tokenFile.isEmpty() && !readTokenFile(tokenOption ? QStringLiteral("--token-file")
                                                           : QStringLiteral("TELVOR_TOKEN_FILE"),
                                               tokenFile, &gateway.token)) {
        return false;
    }
    if (parser.isSet(QStringLiteral("ca-file"))) {
        const QString caFile = parser.value(QStringLiteral("ca-file"));
        gateway.authorities = QSslCertificate::fromPath(caFile);
        // fromPath() gives an empty list for a file it cannot read as well as for one without a
        // certificate, so this one message covers both.
        if (gateway.authorities.isEmpty()) {
            m_error = QStringLiteral("--ca-file %1: no PEM certificate in it").arg(caFile);
            return false;
        }
    }
    gateway.wait = parser.isSet(QStringLiteral("wait"));
    if (parser.isSet(QStringLiteral("wait-timeout")) && !gateway.wait) {
        m_error = QStringLiteral("--wait-timeout is for --wait");
        return false;
    }
    // readLink() does not run on this way, so the shared JSON switch is set here.
    m_send.link.json = parser.isSet(QStringLiteral("json"));
    // A --valid-for of 0 is out of range: the whole number must be 1 to 31,622,400.
    if (!ReadSecondsOption(parser, QStringLiteral("wait-timeout"), MaxSeconds, &gateway.waitTimeout,
                           &m_error) ||
        !ReadWholeNumberOption(parser, QStringLiteral("valid-for"), 1, MaxValidForSeconds,
                               &gateway.validForSeconds, &m_error)) {
        return false;
    }
    m_send.gateway = gateway;
    return true;
}

// One final line break is the editor's, not the token's.
bool TelvorCommandLine::readTokenFile(const QString &origin, const QString &path, QByteArray *token)
{
    // The checks below leave problem empty as long as all is well; the first one that fails fills
    // it, and the single exit at the end turns it into the message.
    QFile file(path);
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else if (const QString secret = SecretFileProblem(file); !secret.isEmpty()) {
        // SecretFileProblem() runs on the opened file before a byte is read, and its answer must
        // be a phrase that can follow "it is".
        problem = QStringLiteral("it is ") + secret;
    } else {
        *token = file.read(MaxTokenFileBytes + 1);
        // Takes off one break and no more: "abc\r\n" becomes "abc", while "abc\n\n" becomes
        // "abc\n" and is refused below for the break that is left.
        if (token->endsWith('\n')) {
            token->chop(token->endsWith("\r\n") ? 2 : 1);
        }
        // The read asks for one byte more than the limit, 65537 in all, so that a token that is
        // too long can be told from one of exactly 65536 bytes without reading the whole file.
        // This runs after the chop, so the line break does not count towards the limit.
        if (token->size() > MaxTokenFileBytes) {
            problem = QStringLiteral("it is longer than %1 KiB").arg(MaxTokenFileBytes / 1024);
        } else if (token->isEmpty()) {
            // Also the outcome for a file that holds a single line break.
            problem = QStringLiteral("it holds no token");
        } else if (std::any_of(token->cbegin(), token->cend(),
                               [](char c) { return uchar(c) <= ' ' || c == 0x7f; })) {
            // Refuses every byte up to the space and 0x7f. The cast to uchar matters: where char
            // is signed, bytes from 0x80 up are negative and would be refused as well.
            problem = QStringLiteral("the token holds a blank, a line break or a control "
                                     "character");
        }
    }
    if (problem.isEmpty()) {
        return true;
    }
    // The origin tells an option from an environment variable that the user may have forgotten, as
    // in "TELVOR_TOKEN_FILE /path: it holds no token".
    m_error = QStringLiteral("%1 %2: %3").arg(origin, path, problem);
    return false;
}

// Stores the text and returns the Action, so that callers can end in a single return statement;
// fail() works the same way.
TelvorCommandLine::Action TelvorCommandLine::show(const QString &text)
{
    m_shown = text;
    return Action::Show;
}

TelvorCommandLine::Action TelvorCommandLine::fail(const QString &error, const QString &command)
{
    const QString help = command.isEmpty() ? QStringLiteral("telvor --help")
                                           : QStringLiteral("telvor help ") + command;
    // Callers pass m_error itself as the error, so error may refer to the string assigned here.
    // That works because the right-hand side is built in full first; clearing m_error beforehand
    // would lose the message. For send, "no NUMBER given" becomes "no NUMBER given (see telvor
    // help send)".
    m_error = error + QStringLiteral(" (see ") + help + u')';
    return Action::Error;
}

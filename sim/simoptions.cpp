/*
 * Defines the simulator's options, explains them in the help text and turns the arguments into one
 * settings object. parse() lets the parser split the arguments, handles help and version, and then
 * has the reading methods check the values group by group. The first bad value stops the reading
 * and leaves its reason in m_error. The settings are complete only when the outcome is Run, since
 * a failure can leave them half filled.
 */
#include "sim/simoptions.h"

#include "base/endpointtext.h"
#include "base/optionvalues.h"
#include "base/programtext.h"
#include "sim/incoming.h"
#include "sim/reportpacer.h"
#include "sim/tcplink.h"
#include "sim/transcript.h"

namespace {

// One hour, 3,600,000 ms, the upper limit for both --delay and --gap.
constexpr int MaxDelayMs = 3600 * 1000;
// One day is 86,400 seconds or 86,400,000 ms, which still fits the int that holds the interval.
constexpr double MaxEverySeconds = 24 * 3600;

// Wrapped by hand: the parser prints the description as it stands.
QString Description()
{
    // The limits are filled in from the constants that the code itself uses, so the help follows
    // when one changes. Each arg() replaces the lowest marker left, so the calls at the end must
    // stay in the order %1 to %4.
    return QStringLiteral(
               "The SMS module's side of the link, for trying and testing Telvor-Embed without\n"
               "the hardware.\n"
               "\n"
               "Listens on TCP and UDP, takes every delivery apart as a send request, answers\n"
               "with a device report and prints one transcript line per delivery on standard\n"
               "output: time, link, peer, number, text and the reply. The first line names the\n"
               "address and the ports it listens on.\n"
               "\n"
               "TCP: one client at a time; while one is connected a second client is refused\n"
               "(accepted and closed at once). Bytes that arrive together are one request, up\n"
               "to %1 KiB; the rest of a longer batch is taken as further requests.\n"
               "UDP: every datagram is one request; reports go to the address and port it came\n"
               "from. The last peer that sent is the one that in, raw and --every send to;\n"
               "--udp-peer names one from the start, for a program that only listens.\n"
               "\n"
               "A request that cannot be taken apart (no \"0\" and two digits in front, fewer\n"
               "characters than the length field says, an odd number of bytes) is printed as\n"
               "malformed with its first %2 bytes in hex and its length, and answered at once\n"
               "with \"21\", the module's report that sending failed; under --reply none it gets\n"
               "no answer either.\n"
               "\n"
               "Incoming messages go to each TCP client when it connects and to each new UDP\n"
               "peer after its first request; with --every again and again to the TCP client\n"
               "and the last UDP peer, the first time SECONDS after the client connected or\n"
               "the peer first sent. Reports go out at least %3 ms apart (--gap), so that the\n"
               "program sees each one on its own, and at most %4 wait their turn: a report\n"
               "beyond that is dropped, and the transcript says so.\n"
               "\n"
               "Commands on standard input, one a line:\n"
               "  in NUMBER TEXT  an incoming message from NUMBER, stamped with the current time\n"
               "  answer-and-in NUMBER TEXT\n"
               "                  the same message, written together with the next answer to a\n"
               "                  request, in one write (TCP) or one datagram (UDP), as a module\n"
               "                  may write the two at once; typed again, the later one\n"
               "                  replaces the one still waiting\n"
               "  raw TEXT        TEXT as it stands, as a report\n"
               "  quit            end the simulator\n"
               "in and raw go to the TCP client and to the last UDP peer. A background job\n"
               "of an interactive shell may not read its terminal: there the simulator says\n"
               "so once on standard error and goes on without commands.\n"
               "\n"
               "Exit status: 0 after quit, 1 when a port cannot be had, 2 for a bad command line.")
        .arg(TcpLink::MostDeliveryBytes / 1024)
        .arg(MostDumpedBytes)
        .arg(ReportPacer::GapMs)
        .arg(ReportPacer::MostWaiting);
}

} // namespace

// The option members are kept after being handed to the parser, because isSet() and value() are
// asked with them later. An option built with a value name, such as ADDRESS or MS, takes a value;
// help and version have none and are plain switches.
SimCommandLine::SimCommandLine()
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")),
      m_version({QStringLiteral("v"), QStringLiteral("version")},
                QStringLiteral("Show the version.")),
      m_listen(
          QCommandLineOption(QStringLiteral("listen"),
                             QStringLiteral("Listen on ADDRESS, IPv4 or IPv6 (default 127.0.0.1)."),
                             QStringLiteral("ADDRESS"))),
      m_tcpPort(QCommandLineOption(QStringLiteral("tcp-port"),
                                   QStringLiteral("TCP port (default 1234; 0: any free port)."),
                                   QStringLiteral("N"))),
      m_udpPort(QCommandLineOption(QStringLiteral("udp-port"),
                                   QStringLiteral("UDP port (default 1234; 0: any free port)."),
                                   QStringLiteral("N"))),
      m_reply(QCommandLineOption(
          QStringLiteral("reply"),
          QStringLiteral("How to answer a request: ok (\"1\", sent; the default), fail=N (\"2\" "
                         "and the one character N: 0 too long, 1 failed, 2 timed out, 3 busy, "
                         "anything else unknown), none (no answer), busy (\"23\" at once while a "
                         "reply to an earlier request is still pending under --delay, else "
                         "\"1\"), busy-first=N (\"23\" to the first N requests, then \"1\"), "
                         "none-first=N (no answer to the first N, then \"1\")."),
          QStringLiteral("MODE"))),
      m_delay(QCommandLineOption(QStringLiteral("delay"),
                                 QStringLiteral("Send the reply MS milliseconds after the request "
                                                "(default 0)."),
                                 QStringLiteral("MS"))),
      m_incoming(QCommandLineOption(
          QStringLiteral("incoming"),
          QStringLiteral("Send an incoming message; may be given more than once. NUMBER ends at "
                         "the first comma and TIME at the next, so TEXT may hold commas; a TIME in "
                         "the module's form yy/MM/dd,HH:mm:ss is taken whole."),
          QStringLiteral("NUMBER,TIME,TEXT"))),
      m_every(QCommandLineOption(QStringLiteral("every"),
                                 QStringLiteral("Send the incoming messages again every SECONDS "
                                                "seconds (fractions allowed), counted from when "
                                                "the TCP client connected or the UDP peer first "
                                                "sent."),
                                 QStringLiteral("SECONDS"))),
      m_udpPeer(QCommandLineOption(
          QStringLiteral("udp-peer"),
          QStringLiteral("Know this UDP peer from the start, as a module set to send its reports "
                         "to a PC does: the incoming messages go to it at once, and in and raw "
                         "too, until a request comes from another peer. ADDRESS is IPv4 or "
                         "IPv6 in brackets ([::1]:5000)."),
          QStringLiteral("ADDRESS:PORT"))),
      m_gap(QCommandLineOption(QStringLiteral("gap"),
                               QStringLiteral("The least time between two reports, in "
                                              "milliseconds (default %1; 0 for a program that "
                                              "waits for each answer before its next request).")
                                   .arg(ReportPacer::GapMs),
                               QStringLiteral("MS")))
{
    // An option that is not in this list is unknown to the parser, and giving it on the command
    // line makes parse() fail.
    m_parser.setApplicationDescription(Description());
    m_parser.addOptions({m_help, m_version, m_listen, m_tcpPort, m_udpPort, m_reply, m_delay,
                         m_incoming, m_every, m_udpPeer, m_gap});
}

SimCommandLine::Outcome SimCommandLine::parse(const QStringList &arguments)
{
    // parse() only reports what it found, while the parser's process() would print and end the
    // program itself; here the caller decides on output and exit status.
    if (!m_parser.parse(arguments)) {
        // main() puts a hint in brackets straight after this text, so it must not end like a
        // sentence.
        fail(WithoutFullStop(m_parser.errorText()));
        return Outcome::Error;
    }
    // Help and version come before the values are read, so "--help --tcp-port x" still shows the
    // help. With both switches given, help wins. An unknown option has already failed above.
    if (m_parser.isSet(m_help)) {
        return Outcome::Help;
    }
    if (m_parser.isSet(m_version)) {
        return Outcome::Version;
    }
    return readOptions() ? Outcome::Run : Outcome::Error;
}

QString SimCommandLine::helpText() const
{
    return m_parser.helpText();
}

QString SimCommandLine::versionText() const
{
    return VersionText(ProgramName);
}

// Reads the values in an order that matters: the delay must be known before the reply policy is
// built, and the repeat interval before readIncoming() checks it against the messages.
bool SimCommandLine::readOptions()
{
    // No option here leaves room for a loose word, so the first one is named and refused, for
    // example the "b" of "--reply ok b".
    if (!m_parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(m_parser.positionalArguments().constFirst()));
    }
    // Without --listen the right side is not evaluated, so the loopback default stays in place
    // instead of being overwritten by a missing value.
    if (m_parser.isSet(m_listen) && !m_options.listenAddress.setAddress(m_parser.value(m_listen))) {
        return fail(QStringLiteral("invalid --listen \"%1\": give an IPv4 or IPv6 address such "
                                   "as 127.0.0.1 or ::1")
                        .arg(m_parser.value(m_listen)));
    }
    int delayMs = 0;
    // The chain stops at the first reader that returns false. Each of them is given m_error or
    // writes it through a helper, so no message is added here.
    if (!ReadPortOption(m_parser, QStringLiteral("tcp-port"), 0, &m_options.tcpPort, &m_error) ||
        !ReadPortOption(m_parser, QStringLiteral("udp-port"), 0, &m_options.udpPort, &m_error) ||
        !readTimes(&delayMs) || !readMilliseconds(m_gap, &m_options.gapMs)) {
        return false;
    }
    // Without --reply the mode is "ok", but the delay is still passed on, so "--delay 500" alone
    // delays the normal answer.
    const std::optional<ReplyPolicy> reply = ReplyPolicy::fromText(
        m_parser.isSet(m_reply) ? m_parser.value(m_reply) : QStringLiteral("ok"), delayMs);
    // "ok" is a valid mode, so this is reached only with --reply given, and the message can quote
    // its value.
    if (!reply) {
        return fail(QStringLiteral("invalid --reply \"%1\": use ok, fail=N (N one character), "
                                   "none, busy, busy-first=N or none-first=N")
                        .arg(m_parser.value(m_reply)));
    }
    m_options.reply = *reply;
    return readIncoming() && readUdpPeer();
}

// Reads --delay and --every. The delay goes back through the pointer because it belongs to the
// reply policy, which does not exist yet; the interval goes straight into m_options.
bool SimCommandLine::readTimes(int *delayMs)
{
    if (!readMilliseconds(m_delay, delayMs)) {
        return false;
    }
    // Starts from the present setting, so if the reader leaves it alone the same value is written
    // back, by default 0 for no repeats.
    std::chrono::milliseconds every{m_options.everyMs};
    if (!ReadSecondsOption(m_parser, m_every.names().constFirst(), MaxEverySeconds, &every,
                           &m_error)) {
        return false;
    }
    // The interval is kept in milliseconds, so 2.5 seconds becomes 2500. The narrowing to int
    // relies on the limit of MaxEverySeconds.
    m_options.everyMs = int(every.count());
    return true;
}

// --delay and --gap: whole milliseconds from 0 to MaxDelayMs.
bool SimCommandLine::readMilliseconds(const QCommandLineOption &option, int *value)
{
    // The helper looks the option up by name, and both options read this way have just one.
    return ReadWholeNumberOption(m_parser, option.names().constFirst(), 0, MaxDelayMs, value,
                                 &m_error);
}

// Builds the finished report texts once, so a bad message is found before a port is opened and the
// simulator has only to send them. The order is kept, and a message given twice is sent twice.
bool SimCommandLine::readIncoming()
{
    for (const QString &value : m_parser.values(m_incoming)) {
        const std::optional<IncomingSms> message = SplitIncomingOption(value);
        // "12345,hello" fails here, since no comma ends its TIME. "12345,now,hello" passes with
        // "now" as the time: the shape of TIME is not checked.
        if (!message) {
            return fail(QStringLiteral("invalid --incoming \"%1\": give NUMBER,TIME,TEXT, for "
                                       "example 12345,18/08/01,10:20:30,hello")
                            .arg(value));
        }
        const std::optional<QString> report = IncomingReport(*message);
        // The split sets no limit on length; a number of 100 code units is first refused here,
        // because its length would not fit two digits.
        if (!report) {
            return fail(QStringLiteral("invalid --incoming \"%1\": the number and the time may "
                                       "have at most 99 UTF-16 code units each")
                            .arg(value));
        }
        m_options.incomingReports.append(*report);
    }
    // Checked after the loop, when the list is complete; an interval with no message would have
    // nothing to repeat.
    if (m_options.everyMs > 0 && m_options.incomingReports.isEmpty()) {
        return fail(QStringLiteral("--every needs at least one --incoming message"));
    }
    return true;
}

bool SimCommandLine::readUdpPeer()
{
    // Leaves udpPeer empty, so the first UDP request makes a peer known.
    if (!m_parser.isSet(m_udpPeer)) {
        return true;
    }
    const QString value = m_parser.value(m_udpPeer);
    const std::optional<EndpointParts> parts = SplitEndpointText(value, 1);
    // When the split fails, the address is built from a null string and stays null, so the one
    // test below covers both failures and parts->port is read only when parts holds a value.
    // QHostAddress does not look up names, so "localhost:5000" is refused as well.
    const QHostAddress address(parts ? parts->address : QString());
    if (address.isNull()) {
        return fail(QStringLiteral("invalid --udp-peer \"%1\": give ADDRESS:PORT, for example "
                                   "127.0.0.1:5000 or [::1]:5000")
                        .arg(value));
    }
    m_options.udpPeer = Peer{LinkKind::Udp, address, parts->port};
    return true;
}

// Stores the reason and returns false in every case, so a reader can refuse a value with a single
// "return fail(...)".
bool SimCommandLine::fail(const QString &error)
{
    m_error = error;
    return false;
}

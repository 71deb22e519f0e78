/*
 * Plays the module: it answers each delivery by the reply policy, sends incoming messages to peers
 * that appear, and carries out typed commands. Replies and messages all go through m_pacer, which
 * spaces them and calls back transmit() for the actual write. With no gap running, that callback
 * happens inside the post itself, so a socket must be open before anything is posted for it.
 * m_lastUdpPeer stands in for a UDP connection, and m_heldIncoming waits here until a reply can
 * carry it.
 */
#include "sim/simulator.h"

#include "base/endpointtext.h"
#include "sim/consolecommand.h"
#include "sim/delivery.h"
#include "sim/incoming.h"
#include "sms/devicereport.h"
#include "sms/wiretext.h"

namespace {

QString WaitingNote()
{
    return QStringLiteral("%1 reports are already waiting to go out").arg(ReportPacer::MostWaiting);
}

} // namespace

Simulator::Simulator(const SimOptions &options, Transcript &transcript, QObject *parent)
    : QObject(parent), m_options(options), m_transcript(transcript),
      m_pacer([this](const Outgoing &outgoing) { transmit(outgoing); }, options.gapMs)
{
    // Everything is connected before start() opens the ports, so the first client or datagram
    // already finds its handler.
    connect(&m_tcp, &TcpLink::clientConnected, this, &Simulator::greetClient);
    connect(&m_tcp, &TcpLink::clientRefused, this, [this](const Peer &peer) {
        m_transcript.record(peer, QStringLiteral("refused: one client at a time"));
    });
    connect(&m_tcp, &TcpLink::clientDisconnected, this, &Simulator::dropClient);
    connect(&m_tcp, &TcpLink::delivery, this, &Simulator::handleDelivery);
    connect(&m_udp, &UdpLink::delivery, this, &Simulator::handleDelivery);
    m_tcpEvery.setInterval(m_options.everyMs);
    m_udpEvery.setInterval(m_options.everyMs);
    connect(&m_tcpEvery, &QTimer::timeout, this, [this] {
        if (const std::optional<Peer> client = m_tcp.client()) {
            sendIncoming(*client);
        }
    });
    // The peer is read without a check: this timer is started only by greetUdpPeer(), which sets
    // m_lastUdpPeer first.
    connect(&m_udpEvery, &QTimer::timeout, this, [this] { sendIncoming(*m_lastUdpPeer); });
}

bool Simulator::start(QString *error)
{
    const QHostAddress &address = m_options.listenAddress;
    QString reason;
    if (!m_tcp.listen(address, m_options.tcpPort, &reason)) {
        *error = QStringLiteral("cannot listen on TCP %1: %2")
                     .arg(EndpointText(address.toString(), m_options.tcpPort), reason);
        return false;
    }
    if (!m_udp.bind(address, m_options.udpPort, &reason)) {
        *error = QStringLiteral("cannot bind UDP %1: %2")
                     .arg(EndpointText(address.toString(), m_options.udpPort), reason);
        return false;
    }
    // The ports are asked from the links, not taken from the options: with port 0 the system has
    // chosen one, and this line is where the user learns it.
    m_transcript.note(QStringLiteral("%1 %2 listening on TCP %3 and UDP %4")
                          .arg(QLatin1String(SimCommandLine::ProgramName),
                               QLatin1String(SimCommandLine::Version),
                               EndpointText(address.toString(), m_tcp.port()),
                               EndpointText(address.toString(), m_udp.port())));
    // Must follow the bind, since greeting the peer may send the first message at once.
    if (m_options.udpPeer) {
        m_transcript.record(*m_options.udpPeer, QStringLiteral("peer named by --udp-peer"));
        greetUdpPeer(*m_options.udpPeer);
    }
    return true;
}

void Simulator::runCommand(const QString &line)
{
    const ConsoleCommand command = ParseConsoleCommand(line);
    switch (command.kind) {
    case ConsoleCommand::Kind::Nothing:
        break;
    case ConsoleCommand::Kind::In:
        sendTypedMessage(command.number, command.text);
        break;
    case ConsoleCommand::Kind::AnswerAndIn:
        holdForNextAnswer(command.number, command.text);
        break;
    case ConsoleCommand::Kind::Raw:
        sendToPeers(command.text);
        break;
    case ConsoleCommand::Kind::Quit:
        emit quitRequested();
        break;
    case ConsoleCommand::Kind::Invalid:
        m_transcript.problem(command.text);
        break;
    }
}

void Simulator::greetClient(const Peer &peer)
{
    m_transcript.record(peer, QStringLiteral("connected"));
    sendIncoming(peer);
    startRepeating(m_tcpEvery);
}

void Simulator::dropClient(const Peer &peer)
{
    // Only the repeats stop. Reports already queued for this client stay in the pacer, and
    // transmit() records those that the link does not take.
    m_tcpEvery.stop();
    m_transcript.record(peer, QStringLiteral("disconnected"));
}

// Judges the delivery, writes its transcript line and posts the reply, in that order, so that the
// line for a request stands before any line about sending its answer.
void Simulator::handleDelivery(const Peer &peer, const QByteArray &bytes)
{
    const SendRequestParse parse = ReadDelivery(bytes);
    // The count is passed before it is raised, so the first request sees 0. With busy-first=2 the
    // requests that see 0 and 1 get "23" and the one that sees 2 gets "1".
    std::optional<Reply> reply =
        parse.request ? m_options.reply.replyTo(m_pacer.delayed() > 0, m_requestsAnswered)
                      : m_options.reply.replyToMalformed();
    // Decided before the line is written, so that it can mention the drop. Nothing is posted
    // between here and the post below, which therefore finds the room seen here.
    const bool dropped = reply && m_pacer.full();
    if (parse.request) {
        // Counts requests that get no answer or whose answer is dropped too; without that,
        // none-first=N would never get past its first request.
        ++m_requestsAnswered;
    }
    QString entry = DeliveryEntry(parse, bytes, reply);
    if (dropped) {
        entry += QStringLiteral(" (dropped: ") + WaitingNote() + u')';
    } else if (reply) {
        // Skipped when there is no reply or it is dropped, so the held message waits for a later
        // one. The "21" for a malformed request can carry it as well.
        attachHeldIncoming(*reply, &entry);
    }
    m_transcript.record(peer, entry);
    if (reply && !dropped) {
        m_pacer.post(Outgoing{peer, reply->report, reply->delayMs > 0}, reply->delayMs);
    }
    // An empty m_lastUdpPeer differs from every peer, so the first one is greeted too. This comes
    // after the reply is posted, so an undelayed answer goes out ahead of the incoming messages.
    if (peer.link == LinkKind::Udp && m_lastUdpPeer != peer) {
        greetUdpPeer(peer);
    }
}

void Simulator::greetUdpPeer(const Peer &peer)
{
    // Set before the timer starts, because the timer's handler reads it unchecked. Starting a
    // running timer again begins a new interval for the new peer.
    m_lastUdpPeer = peer;
    sendIncoming(peer);
    startRepeating(m_udpEvery);
}

// The repeats count from when the peer appeared, so the first one comes a whole interval
// after the link is up, whenever that was.
void Simulator::startRepeating(QTimer &every)
{
    // A timer with interval 0 would fire on every pass of the event loop, so 0 must leave it
    // stopped.
    if (m_options.everyMs > 0) {
        every.start();
    }
}

void Simulator::sendIncoming(const Peer &peer)
{
    for (const QString &report : m_options.incomingReports) {
        post(Outgoing{peer, report, true});
    }
}

void Simulator::sendToPeers(const QString &report)
{
    const QList<Peer> peers = currentPeers();
    if (peers.isEmpty()) {
        m_transcript.problem(QStringLiteral("nothing sent: no TCP client and no UDP peer yet"));
    }
    for (const Peer &peer : peers) {
        post(Outgoing{peer, report, true});
    }
}

void Simulator::post(const Outgoing &outgoing)
{
    // A full pacer drops the report, and this line is the only trace of it.
    if (!m_pacer.post(outgoing)) {
        m_transcript.record(outgoing.peer, QStringLiteral("not sent ") +
                                               QuoteText(outgoing.report) + QStringLiteral(": ") +
                                               WaitingNote());
    }
}

void Simulator::sendTypedMessage(const QString &number, const QString &text)
{
    if (const std::optional<QString> report = typedIncomingReport(number, text)) {
        sendToPeers(*report);
    }
}

// A second one before the answer takes the place of the first.
void Simulator::holdForNextAnswer(const QString &number, const QString &text)
{
    if (const std::optional<QString> report = typedIncomingReport(number, text)) {
        m_heldIncoming = report;
        m_transcript.record(QStringLiteral("held ") + QuoteText(*report) +
                            QStringLiteral(" for the next answer"));
    }
}

void Simulator::attachHeldIncoming(Reply &reply, QString *entry)
{
    if (!m_heldIncoming) {
        return;
    }
    *entry += QStringLiteral(" with ") + QuoteText(*m_heldIncoming) +
              QStringLiteral(" in the same write");
    // Joined into one string, the two go through the pacer as one report and reach the link in one
    // send() call, with no gap between them.
    reply.report += *m_heldIncoming;
    // Cleared so that only one answer carries it.
    m_heldIncoming.reset();
}

// The report of a message typed by hand, stamped with the current time; nullopt, said on
// standard error, when the number is too long for it.
std::optional<QString> Simulator::typedIncomingReport(const QString &number, const QString &text)
{
    // The time stamp has a fixed length of 17, so only the number can be too long, as the message
    // below says.
    const std::optional<QString> report =
        BuildIncomingReport(number, ModuleTimeText(QDateTime::currentDateTime()), text);
    if (!report) {
        m_transcript.problem(QStringLiteral("nothing sent: a number may have at most 99 UTF-16 "
                                            "code units"));
    }
    return report;
}

QList<Peer> Simulator::currentPeers() const
{
    QList<Peer> peers;
    if (const std::optional<Peer> client = m_tcp.client()) {
        peers.append(*client);
    }
    // UDP has no disconnect, so the last peer stays in the list even if its program has ended.
    if (m_lastUdpPeer) {
        peers.append(*m_lastUdpPeer);
    }
    return peers;
}

void Simulator::transmit(const Outgoing &outgoing)
{
    const QByteArray bytes = EncodeWireText(outgoing.report);
    const bool sent = outgoing.peer.link == LinkKind::Tcp ? m_tcp.send(outgoing.peer, bytes)
                                                          : m_udp.send(outgoing.peer, bytes);
    // A failed send is recorded even when announce is false, since the request's own line has
    // already shown the reply as given.
    if (!sent) {
        m_transcript.record(outgoing.peer, QStringLiteral("not sent ") +
                                               QuoteText(outgoing.report) +
                                               QStringLiteral(": the peer is gone"));
    } else if (outgoing.announce) {
        m_transcript.record(outgoing.peer, QStringLiteral("sent ") + QuoteText(outgoing.report));
    }
}

#include "sim/simulator.h"

#include "sim/consolecommand.h"
#include "sim/delivery.h"
#include "sim/incoming.h"
#include "sms/devicereport.h"
#include "sms/wiretext.h"

Simulator::Simulator(const SimOptions &options, Transcript &transcript, QObject *parent)
    : QObject(parent), m_options(options), m_transcript(transcript),
      m_outbox([this](const Outgoing &outgoing) { transmit(outgoing); })
{
    connect(&m_tcp, &TcpLink::clientConnected, this, &Simulator::greetClient);
    connect(&m_tcp, &TcpLink::clientRefused, this, [this](const Peer &peer) {
        m_transcript.record(peer, QStringLiteral("refused: one client at a time"));
    });
    connect(&m_tcp, &TcpLink::clientDisconnected, this, [this](const Peer &peer) {
        m_transcript.record(peer, QStringLiteral("disconnected"));
    });
    connect(&m_tcp, &TcpLink::delivery, this, &Simulator::handleDelivery);
    connect(&m_udp, &UdpLink::delivery, this, &Simulator::handleDelivery);
    m_every.setInterval(m_options.everyMs);
    connect(&m_every, &QTimer::timeout, this, &Simulator::sendIncomingToPeers);
}

bool Simulator::start(QString *error)
{
    const QHostAddress &address = m_options.listenAddress;
    QString reason;
    if (!m_tcp.listen(address, m_options.tcpPort, &reason)) {
        *error = QStringLiteral("cannot listen on TCP %1: %2")
                     .arg(EndpointText(address, m_options.tcpPort), reason);
        return false;
    }
    if (!m_udp.bind(address, m_options.udpPort, &reason)) {
        *error = QStringLiteral("cannot bind UDP %1: %2")
                     .arg(EndpointText(address, m_options.udpPort), reason);
        return false;
    }
    m_transcript.note(
        QStringLiteral("%1 %2 listening on TCP %3 and UDP %4")
            .arg(QLatin1String(SimCommandLine::ProgramName), QLatin1String(SimCommandLine::Version),
                 EndpointText(address, m_tcp.port()), EndpointText(address, m_udp.port())));
    if (m_options.everyMs > 0) {
        m_every.start();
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
}

void Simulator::handleDelivery(const Peer &peer, const QByteArray &bytes)
{
    const SendRequestParse parse = ReadDelivery(bytes);
    const std::optional<Reply> reply = parse.request ? m_options.reply.replyTo(m_pendingReplies > 0)
                                                     : m_options.reply.replyToMalformed();
    m_transcript.record(peer, DeliveryEntry(parse, bytes, reply));
    answer(peer, reply);
    if (peer.link == LinkKind::Udp && m_lastUdpPeer != peer) {
        m_lastUdpPeer = peer;
        sendIncoming(peer);
    }
}

void Simulator::answer(const Peer &peer, const std::optional<Reply> &reply)
{
    if (!reply) {
        return;
    }
    if (reply->delayMs == 0) {
        m_outbox.post(Outgoing{peer, reply->report, false});
        return;
    }
    ++m_pendingReplies;
    QTimer::singleShot(reply->delayMs, this, [this, later = Outgoing{peer, reply->report, true}] {
        --m_pendingReplies;
        m_outbox.post(later);
    });
}

void Simulator::sendIncoming(const Peer &peer)
{
    for (const QString &report : m_options.incomingReports) {
        m_outbox.post(Outgoing{peer, report, true});
    }
}

void Simulator::sendIncomingToPeers()
{
    for (const Peer &peer : currentPeers()) {
        sendIncoming(peer);
    }
}

void Simulator::sendToPeers(const QString &report)
{
    const QList<Peer> peers = currentPeers();
    if (peers.isEmpty()) {
        m_transcript.problem(QStringLiteral("nothing sent: no TCP client and no UDP peer yet"));
    }
    for (const Peer &peer : peers) {
        m_outbox.post(Outgoing{peer, report, true});
    }
}

void Simulator::sendTypedMessage(const QString &number, const QString &text)
{
    const std::optional<QString> report =
        BuildIncomingReport(number, ModuleTimeText(QDateTime::currentDateTime()), text);
    if (!report) {
        m_transcript.problem(QStringLiteral("nothing sent: a number may have at most 99 UTF-16 "
                                            "code units"));
        return;
    }
    sendToPeers(*report);
}

QList<Peer> Simulator::currentPeers() const
{
    QList<Peer> peers;
    if (const std::optional<Peer> client = m_tcp.client()) {
        peers.append(*client);
    }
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
    if (!sent) {
        m_transcript.record(outgoing.peer, QStringLiteral("not sent ") +
                                               QuoteText(outgoing.report) +
                                               QStringLiteral(": the peer is gone"));
    } else if (outgoing.announce) {
        m_transcript.record(outgoing.peer, QStringLiteral("sent ") + QuoteText(outgoing.report));
    }
}

#pragma once

#include "sim/reportpacer.h"
#include "sim/simoptions.h"
#include "sim/tcplink.h"
#include "sim/transcript.h"
#include "sim/udplink.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

// The simulated module: answers each send request on either link as the options say,
// hands out the incoming messages and runs the commands typed on standard input.
class Simulator : public QObject
{
    Q_OBJECT
public:
    Simulator(const SimOptions &options, Transcript &transcript, QObject *parent = nullptr);

    // Opens both ports and prints the line that names them; false with the reason in error.
    bool start(QString *error);
    void runCommand(const QString &line);

signals:
    void quitRequested();

private:
    void greetClient(const Peer &peer);
    void dropClient(const Peer &peer);
    void handleDelivery(const Peer &peer, const QByteArray &bytes);
    void greetUdpPeer(const Peer &peer);
    void startRepeating(QTimer &every);
    void sendIncoming(const Peer &peer);
    void sendToPeers(const QString &report);
    void post(const Outgoing &outgoing);
    void sendTypedMessage(const QString &number, const QString &text);
    void holdForNextAnswer(const QString &number, const QString &text);
    void attachHeldIncoming(Reply &reply, QString *entry);
    std::optional<QString> typedIncomingReport(const QString &number, const QString &text);
    QList<Peer> currentPeers() const;
    void transmit(const Outgoing &outgoing);

    SimOptions m_options;
    Transcript &m_transcript;
    TcpLink m_tcp;
    UdpLink m_udp;
    ReportPacer m_pacer;
    // --every: one clock per link, started when its peer appears.
    QTimer m_tcpEvery;
    QTimer m_udpEvery;
    std::optional<Peer> m_lastUdpPeer;
    // answer-and-in: the incoming report that goes out with the next answer, in its write.
    std::optional<QString> m_heldIncoming;
    // Well-formed requests so far, on either link (for --reply busy-first=N and none-first=N).
    qint64 m_requestsAnswered = 0;
};

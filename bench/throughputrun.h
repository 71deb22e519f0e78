#pragma once

#include "bench/receivers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

// Longest wait between two turns of the event loop, seen by a 0 ms timer.
class GapMeter : public QObject
{
public:
    GapMeter();
    void start();
    void stop() { m_timer.stop(); }
    double longestMilliseconds() const { return m_longest / 1e6; }
    // The gap that the given fraction of the turns stayed under.
    double percentileMilliseconds(double fraction) const;

private:
    void turn();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QList<qint64> m_gaps;
};

// The sender processes: bench_sender, paced by the receiver's counts (UDP or TCP), and
// bench_burst, as fast as the system takes datagrams (UDP).
struct SenderPrograms
{
    QString paced;
    QString burst;
    int burstSenders = 1;
};

struct RunConfig
{
    enum class Sender { PacedUdp, LockStepTcp, BurstUdp };
    QString name;
    Sender sender = Sender::PacedUdp;
    int count = 0;
    bool measureGaps = false;
};

struct RunResult
{
    int handled = 0;
    int lines = 0;
    // From just before the sender's first report to the last delivery handled.
    double seconds = 0;
    // The sender's own rate, first report to last (burst only).
    double senderPerSecond = 0;
    bool lastLineRight = false;
    bool timedOut = false;
    double longestGapMs = 0;
    double gap999Ms = 0;
};

// One run: starts the sender process, links the receiver to it, counts deliveries and
// hands the counts back to a paced sender. Ends when every report is handled or, once all
// are sent, when nothing has arrived for a second (the rest is lost), then lets the sender
// end.
class ThroughputRun : public QObject
{
public:
    ThroughputRun(const RunConfig &config, Receiver &receiver, const SenderPrograms &senders);
    ~ThroughputRun() override;
    RunResult exec();

private:
    void startSender();
    void readSender();
    void go();
    void delivered();
    void checkQuiet();
    void finish();
    void senderEnded();

    RunConfig m_config;
    Receiver &m_receiver;
    SenderPrograms m_senders;
    QProcess m_sender;
    QByteArray m_senderOutput;
    bool m_allSent = false;
    qint64 m_firstSend = 0;
    qint64 m_lastSend = 0;
    qint64 m_sentCount = 0;
    qint64 m_lastDelivery = 0;
    int m_handled = 0;
    int m_ackEvery = 1;
    QTimer m_quiet;
    QTimer m_deadline;
    QTimer m_endSender;
    GapMeter m_gaps;
    QEventLoop m_loop;
    bool m_finished = false;
    bool m_timedOut = false;
};

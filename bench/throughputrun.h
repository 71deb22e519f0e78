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

struct RunConfig
{
    QString name;
    bool tcp = false;
    int count = 0;
    // Reports the sender keeps in flight; count means no pacing at all (a burst).
    int senderWindow = 1;
    bool measureGaps = false;
};

struct RunResult
{
    int handled = 0;
    int lines = 0;
    double seconds = 0;
    bool lastLineRight = false;
    bool timedOut = false;
    double longestGapMs = 0;
    double gap999Ms = 0;
};

// One run: starts the sender process, links the receiver to it, counts deliveries and
// hands the counts back to the sender for pacing. Ends when every report is handled or,
// once all are sent, when nothing has arrived for a second (the rest is lost).
class ThroughputRun : public QObject
{
public:
    ThroughputRun(const RunConfig &config, Receiver &receiver, const QString &senderPath);
    RunResult exec();

private:
    void readSender();
    void linked();
    void delivered();
    void checkQuiet();
    void finish();

    RunConfig m_config;
    Receiver &m_receiver;
    QString m_senderPath;
    QProcess m_sender;
    QByteArray m_senderOutput;
    bool m_allSent = false;
    QElapsedTimer m_clock;
    qint64 m_lastDelivery = 0;
    int m_handled = 0;
    int m_ackEvery = 1;
    QTimer m_quiet;
    QTimer m_deadline;
    GapMeter m_gaps;
    QEventLoop *m_loop = nullptr;
    bool m_timedOut = false;
};

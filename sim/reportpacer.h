#pragma once

#include "sim/peer.h"

#include <QObject>
#include <QQueue>
#include <QTimer>

#include <functional>

// A report on its way to a peer. announce: say in the transcript when it goes out (replies
// given at once are already in the line of their request).
struct Outgoing
{
    Peer peer;
    QString report;
    bool announce = true;
};

// Sends reports one at a time with a short gap between them. The program takes each
// delivery as one report, so two reports written back to back on a TCP stream could reach
// it as one and lose the second.
//
// At most MostWaiting reports wait at a time, held back by a delay or queued for their
// turn: a peer that sends requests faster than the gap lets replies out would otherwise
// build a backlog of hours, and every later request would wait behind it.
class ReportPacer : public QObject
{
public:
    using Transmit = std::function<void(const Outgoing &)>;

    static constexpr int GapMs = 100;
    static constexpr int MostWaiting = 64;

    explicit ReportPacer(Transmit transmit, int gapMs = GapMs, QObject *parent = nullptr);

    // Queues the report to go out after delayMs milliseconds (0: at its turn). False, and
    // the report is dropped, when MostWaiting reports are already waiting.
    bool post(const Outgoing &outgoing, int delayMs = 0);
    bool full() const { return m_queue.size() + m_delayed >= MostWaiting; }
    // Reports still held back by their delay.
    int delayed() const { return m_delayed; }

private:
    void enqueue(const Outgoing &outgoing);
    void sendNext();

    Transmit m_transmit;
    QQueue<Outgoing> m_queue;
    int m_delayed = 0;
    QTimer m_gap;
};

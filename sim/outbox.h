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
class Outbox : public QObject
{
public:
    using Transmit = std::function<void(const Outgoing &)>;

    static constexpr int GapMs = 100;

    explicit Outbox(Transmit transmit, QObject *parent = nullptr);

    void post(const Outgoing &outgoing);

private:
    void sendNext();

    Transmit m_transmit;
    QQueue<Outgoing> m_queue;
    QTimer m_gap;
};

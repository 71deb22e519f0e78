#pragma once

#include <QElapsedTimer>

// How long a program that keeps its TCP link to the module open (telvor listen, the
// gateway) waits before it connects again after a connection failed or ended: from
// FirstDelayMs, doubling up to LongestDelayMs, and from the first again after a good
// connection, one that brought a report or lasted SteadyConnectionMs. A module that turns
// every connection away is then not hammered, and one that restarted is back within a second.
class ReconnectDelay
{
public:
    static constexpr int FirstDelayMs = 500;
    static constexpr int LongestDelayMs = 30000;
    static constexpr int SteadyConnectionMs = 10000;

    void connected();
    // The connection brought a report.
    void heard() { m_heard = true; }
    bool wasSteady() const;
    // The connection failed or ended: the delay to wait before the next attempt.
    int next();

private:
    QElapsedTimer m_connectedFor;
    bool m_heard = false;
    int m_delayMs = FirstDelayMs;
};

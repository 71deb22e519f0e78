#include "cli/peerendwatch.h"

#include "link/winsock.h"

namespace {

constexpr int LookIntervalMs = 200;

} // namespace

PeerEndWatch::PeerEndWatch(const Winsock *winsock, QObject *parent)
    : QObject(parent), m_winsock(winsock)
{
    m_timer.setInterval(LookIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PeerEndWatch::look);
}

void PeerEndWatch::start()
{
    m_seenOnce = false;
    m_timer.start();
}

void PeerEndWatch::stop()
{
    m_timer.stop();
}

// The end is told one look after it is first seen: what the module sent just before it
// ended is still on its way to DataArrival when the state changes, and must come first.
void PeerEndWatch::look()
{
    if (m_winsock->State() != Winsock::StatePeerClosed) {
        return;
    }
    if (!m_seenOnce) {
        m_seenOnce = true;
        return;
    }
    m_timer.stop();
    emit peerEnded();
}

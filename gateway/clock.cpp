/*
 * Reads the system's time and runs single-shot timers on the time of a Clock. A ClockTimer keeps
 * its deadline in m_atMs and uses a QTimer only to know when to look: arm() sets the next look,
 * and check() fires or arms again. The clock's jumped() leads to arm() too.
 */
#include "gateway/clock.h"

#include <QDateTime>

namespace {

constexpr qint64 LongestWaitMs = 3600 * 1000;

} // namespace

qint64 Clock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

ClockTimer::ClockTimer(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &ClockTimer::check);
    connect(&m_clock, &Clock::jumped, this, &ClockTimer::arm);
}

void ClockTimer::startAt(qint64 atMs)
{
    m_atMs = atMs;
    arm();
}

void ClockTimer::start(std::chrono::milliseconds wait)
{
    startAt(m_clock.nowMs() + wait.count());
}

void ClockTimer::stop()
{
    m_atMs.reset();
    m_wait.stop();
}

void ClockTimer::arm()
{
    if (!m_atMs) {
        return;
    }
    const qint64 leftMs = *m_atMs - m_clock.nowMs();
    if (leftMs <= 0) {
        // Through the event loop, so timeout() is never emitted inside startAt().
        m_wait.start(0);
    } else if (m_clock.runsByItself()) {
        // A deadline 90 minutes away is looked at after 60 and again after the other 30.
        m_wait.start(int(qMin(leftMs, LongestWaitMs)));
    } else {
        m_wait.stop();
    }
}

void ClockTimer::check()
{
    if (!m_atMs) {
        return;
    }
    if (m_clock.nowMs() < *m_atMs) {
        arm();
        return;
    }
    // Cleared first, so that a slot may start the timer again.
    m_atMs.reset();
    emit timeout();
}

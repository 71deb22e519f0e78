/*
 * Passes reports through a queue and a single-shot timer: while the timer runs the gap is open,
 * and its timeout sends the next report.
 */
#include "sim/reportpacer.h"

ReportPacer::ReportPacer(Transmit transmit, int gapMs, QObject *parent)
    : QObject(parent), m_transmit(std::move(transmit))
{
    m_gap.setSingleShot(true);
    m_gap.setInterval(gapMs);
    connect(&m_gap, &QTimer::timeout, this, &ReportPacer::sendNext);
}

bool ReportPacer::post(const Outgoing &outgoing, int delayMs)
{
    if (full()) {
        return false;
    }
    if (delayMs == 0) {
        enqueue(outgoing);
        return true;
    }
    ++m_delayed;
    QTimer::singleShot(delayMs, this, [this, outgoing] {
        // The report moves from one count to the other, so the total that full() checks stays the
        // same.
        --m_delayed;
        enqueue(outgoing);
    });
    return true;
}

void ReportPacer::enqueue(const Outgoing &outgoing)
{
    m_queue.enqueue(outgoing);
    if (!m_gap.isActive()) {
        sendNext();
    }
}

void ReportPacer::sendNext()
{
    // The timer is not restarted here, so the next report to be queued goes out at once.
    if (m_queue.isEmpty()) {
        return;
    }
    m_transmit(m_queue.dequeue());
    m_gap.start();
}

#include "gateway/sending/leasekeeper.h"

#include "gateway/eventlog.h"
#include "gateway/sending/knownmodules.h"
#include "store/outbox.h"

LeaseKeeper::LeaseKeeper(Outbox &outbox, KnownModules &modules, const QString &gateway,
                         qint64 leaseMs, const Clock &clock, QObject *parent)
    : QObject(parent), m_outbox(outbox), m_modules(modules), m_gateway(gateway), m_leaseMs(leaseMs),
      m_clock(clock), m_timer(clock)
{
    connect(&m_timer, &ClockTimer::timeout, this, &LeaseKeeper::keepNow);
}

void LeaseKeeper::start()
{
    m_timer.start(std::chrono::milliseconds(m_leaseMs / 3));
}

void LeaseKeeper::keepNow()
{
    keep();
    start();
}

// Renewed first, so that a lease of ours about to run out is not ended by our own sweep.
void LeaseKeeper::keep()
{
    const qint64 now = m_clock.nowMs();
    const std::optional<int> renewed = m_outbox.renewLeases(m_gateway, now, m_leaseMs);
    const std::optional<Outbox::LeaseEnds> ends =
        renewed ? m_outbox.endExpiredLeases(now) : std::nullopt;
    if (!ends) {
        emit storeFailed();
        return;
    }
    if (ends->queued > 0 || ends->unknown > 0) {
        LogEvent(QStringLiteral("leases ran out: %1 message(s) queued again, %2 unknown (their "
                                "request had gone out)")
                     .arg(ends->queued)
                     .arg(ends->unknown));
        emit ended(ends->queued, ends->unknown);
    }
    recordModules(now);
}

void LeaseKeeper::recordModules(qint64 nowMs)
{
    const std::optional<QStringList> seen =
        m_outbox.recordModules(m_gateway, m_modules.own(), nowMs, m_leaseMs);
    if (!seen) {
        emit storeFailed();
        return;
    }
    m_modules.setSeen(*seen);
}

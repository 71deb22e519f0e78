/*
 * Runs each keeping as a job on the store thread and acts on its result in a callback. The timer
 * leads to keepNow(), which hands over the job and starts the next wait without waiting for the
 * result. Keep() makes its store calls in order and gives up at the first that fails. Only a
 * keeping that went through leads to recordModules(), a second job whose result refreshes the
 * shared KnownModules.
 */
#include "gateway/sending/leasekeeper.h"

#include "gateway/eventlog.h"
#include "gateway/sending/knownmodules.h"
#include "gateway/storethread.h"
#include "store/outbox.h"

namespace {

// What a keeping did; nullopt when the store did not answer.
struct Kept
{
    Outbox::LeaseEnds ends;
    bool nameLost = false;
};

std::optional<Kept> Keep(Store &store, const QString &gateway, qint64 nowMs, qint64 leaseMs)
{
    // Without a name hold there is no heartbeat to renew, and the leases come first.
    if (store.name) {
        switch (store.name->renew(nowMs, leaseMs)) {
        case GatewayNameHold::Renewal::Held:
            break;
        case GatewayNameHold::Renewal::Lost:
            // Returns before any lease is renewed or ended under a name another gateway now has.
            return Kept{{}, true};
        case GatewayNameHold::Renewal::Failed:
            return std::nullopt;
        }
    }
    if (!store.outbox->renewLeases(gateway, nowMs, leaseMs)) {
        return std::nullopt;
    }
    const std::optional<Outbox::LeaseEnds> ends = store.outbox->endExpiredLeases(nowMs);
    return ends ? std::optional(Kept{*ends}) : std::nullopt;
}

} // namespace

LeaseKeeper::LeaseKeeper(StoreThread &store, KnownModules &modules, const QString &gateway,
                         qint64 leaseMs, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_modules(modules), m_gateway(gateway), m_leaseMs(leaseMs),
      m_clock(clock), m_timer(clock)
{
    connect(&m_timer, &ClockTimer::timeout, this, &LeaseKeeper::keepNow);
}

void LeaseKeeper::start()
{
    // A third of the lease leaves room for a missed keeping: 60000 ms gives a wait of 20000 ms.
    m_timer.start(std::chrono::milliseconds(m_leaseMs / 3));
}

void LeaseKeeper::keepNow()
{
    keep();
    start();
}

// Renewed first, so that a lease of ours about to run out is not ended by our own sweep; all
// at the time the store takes them.
void LeaseKeeper::keep()
{
    if (m_keeping) {
        return;
    }
    m_keeping = true;
    m_store.run(
        this,
        [gateway = m_gateway, leaseMs = m_leaseMs, clock = &m_clock](Store &store) {
            return Keep(store, gateway, clock->nowMs(), leaseMs);
        },
        [this](const std::optional<Kept> &kept) {
            // Cleared before the result is looked at, so that a failed keeping does not block the
            // next one.
            m_keeping = false;
            if (!kept) {
                emit storeFailed();
                return;
            }
            if (kept->nameLost) {
                emit nameLost();
                return;
            }
            const Outbox::LeaseEnds &ends = kept->ends;
            if (ends.queued > 0 || ends.unknown > 0) {
                LogEvent(QStringLiteral("leases ran out: %1 message(s) queued again, %2 unknown "
                                        "(their request had gone out)")
                             .arg(ends.queued)
                             .arg(ends.unknown));
                emit ended(ends.queued, ends.unknown);
            }
            recordModules();
        });
}

// Apart from the renewal, so that a failure here cannot hide leases already ended.
void LeaseKeeper::recordModules()
{
    m_store.run(
        this,
        [gateway = m_gateway, own = m_modules.own(), leaseMs = m_leaseMs,
         clock = &m_clock](Store &store) {
            return store.outbox->recordModules(gateway, own, clock->nowMs(), leaseMs);
        },
        [this](const std::optional<QStringList> &seen) {
            // On failure the names seen earlier stay in use.
            if (!seen) {
                emit storeFailed();
                return;
            }
            m_modules.setSeen(*seen);
        });
}

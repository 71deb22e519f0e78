#pragma once

#include "gateway/clock.h"

#include <QObject>
#include <QString>

class KnownModules;
class StoreThread;

// Keeps this gateway's claims its own: renews their lease every third of it. And, as every
// gateway sharing the database does, ends the leases that ran out, a gateway's that died or
// lost the database: a message whose request had not gone out goes back to the queue for
// any gateway to send; one whose request had gone out becomes unknown, never sent again.
// With the renewal it writes that this gateway runs its modules, and reads which modules the
// gateways on the database ran within the lease. Before them it renews the heartbeat of the
// gateway's name (PostgreSQL), and renews nothing once another gateway took the name over.
// One job on the store thread at a time: a keeping that falls due while the last one waits
// for the store is left out.
class LeaseKeeper : public QObject
{
    Q_OBJECT
public:
    LeaseKeeper(StoreThread &store, KnownModules &modules, const QString &gateway, qint64 leaseMs,
                const Clock &clock, QObject *parent = nullptr);

    void start();
    // Renews and ends leases now (the store is back, say), then goes on as before.
    void keepNow();

signals:
    // Leases ran out: requeued messages may be sent, unknown ones never again.
    void ended(int requeued, int unknown);
    void storeFailed();
    // Another gateway has this one's name now: its heartbeat had run out unrenewed.
    void nameLost();

private:
    void keep();
    void recordModules();

    StoreThread &m_store;
    KnownModules &m_modules;
    QString m_gateway;
    qint64 m_leaseMs;
    const Clock &m_clock;
    ClockTimer m_timer;
    bool m_keeping = false;
};

#pragma once

#include <QString>

#include <memory>

class StoreDatabase;

// A store has one live gateway a name, so that no second gateway sends from the same outbox
// under the same name and takes what the first has in flight for what a gateway left when it
// ended. Each is taken before the store's messages are first touched and held for the
// gateway's whole life.

// SQLite: one gateway a file. An exclusive lock on the file beside the database ("PATH.lock"),
// which holds the PID of its holder. The system gives the lock back when the process ends,
// however it ends (kill -9 too), so it is never left stale; the file itself stays.
class StoreFileLock
{
public:
    static QString PathFor(const QString &databasePath);
    // The lock, or nullptr and an error line that names the lock file and, where it is known,
    // the holder's PID. Never waits for the lock.
    static std::unique_ptr<StoreFileLock> take(const QString &databasePath, QString *error);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock &) = delete;
    StoreFileLock &operator=(const StoreFileLock &) = delete;

private:
    struct Held;
    explicit StoreFileLock(std::unique_ptr<Held> held);

    std::unique_ptr<Held> m_held;
};

// PostgreSQL: one live gateway a name. A row for the name with a heartbeat that its holder
// renews with its leases and for as long: a name whose heartbeat ran out (its gateway was
// killed, or cut off from the database longer than that) is taken over, and a clean stop
// gives it back at once. Each run holds its name under a key of its own, so that a gateway
// whose name another took over while it could not renew it learns so.
class GatewayNameHold
{
public:
    enum class Renewal { Held, Lost, Failed };

    // The name held until nowMs + leaseMs, or nullptr and an error line (another live gateway
    // has the name, naming its PID and host; or the database did not answer).
    static std::unique_ptr<GatewayNameHold> take(StoreDatabase &store, const QString &name,
                                                 qint64 nowMs, qint64 leaseMs, QString *error);
    // Gives the name back.
    ~GatewayNameHold();
    GatewayNameHold(const GatewayNameHold &) = delete;
    GatewayNameHold &operator=(const GatewayNameHold &) = delete;

    // Runs the heartbeat on to nowMs + leaseMs. Lost: another gateway has the name now.
    Renewal renew(qint64 nowMs, qint64 leaseMs);

private:
    GatewayNameHold(StoreDatabase &store, QString name);
    // Whether the statement ran (else an error line); held says whether the name is this
    // run's now.
    bool hold(qint64 nowMs, qint64 leaseMs, bool *held, QString *error);
    QString holderText() const;

    StoreDatabase *m_store;
    QString m_name;
    QString m_runKey;
};

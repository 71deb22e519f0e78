#include "gateway/storethread.h"

#include "gateway/clock.h"

#include <QSqlDriver>

namespace {

// The outbox, the inbox, the status events and the name hold handles of the connection: they go
// first. The file is unlocked last, once nothing more is written to it.
void CloseStore(Store &store)
{
    store.outbox.reset();
    store.inbox.reset();
    store.statusEvents.reset();
    store.name.reset();
    store.database.reset();
    store.fileLock.reset();
}

// A SQLite file is locked before it is opened, so that a second gateway reads nothing of what
// the first has in flight; a name on PostgreSQL is held once the schema has its table. Nothing
// is left open when it fails.
bool OpenOwned(Store &store, const StoreLocation &where, const StoreThread::Owner &owner,
               qint64 nowMs, QString *error)
{
    if (where.dialect == Sql::Dialect::Sqlite) {
        store.fileLock = StoreFileLock::take(where.path, error);
        if (!store.fileLock) {
            return false;
        }
    }
    store.database = StoreDatabase::open(where, error);
    if (!store.database) {
        CloseStore(store);
        return false;
    }
    if (where.dialect == Sql::Dialect::Postgresql) {
        store.name = GatewayNameHold::take(store.database->connection(), owner.gateway, nowMs,
                                           owner.leaseMs, error);
        if (!store.name) {
            CloseStore(store);
            return false;
        }
    }
    return true;
}

} // namespace

StoreThread::StoreThread(const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_worker(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("store"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

// The thread ends itself after the last job, so that every job given before runs first.
StoreThread::~StoreThread()
{
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this] {
            CloseStore(m_store);
            m_thread.quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void StoreThread::open(const StoreLocation &where, const Owner &owner, qint64 maxQueued,
                       QObject *receiver, std::function<void(const Opened &)> opened)
{
    run(
        receiver,
        [this, where, owner, maxQueued](Store &store) {
            Opened result;
            if (!OpenOwned(store, where, owner, m_clock.nowMs(), &result.error)) {
                return result;
            }
            result.created = store.database->isNew();
            store.outbox = std::make_unique<Outbox>(store.database->connection(), maxQueued);
            store.inbox = std::make_unique<Inbox>(store.database->connection());
            store.statusEvents = std::make_unique<StatusEvents>(store.database->connection());
            forwardNotifications(*store.database);
            return result;
        },
        std::move(opened));
}

// On the store thread, where the driver lives; the notifications reach the event loop queued.
void StoreThread::forwardNotifications(const StoreDatabase &database)
{
    connect(database.driver(), &QSqlDriver::notification, this,
            [this](const QString &channel, QSqlDriver::NotificationSource source) {
                if (source != QSqlDriver::SelfSource) {
                    emit notified(channel);
                }
            });
}

void StoreThread::close(QObject *receiver, std::function<void()> closed)
{
    run(
        receiver,
        [](Store &store) {
            CloseStore(store);
            return true;
        },
        [closed = std::move(closed)](bool) { closed(); });
}

std::optional<qint64> StoreThread::oldestWaitingMs() const
{
    if (m_waiting.empty()) {
        return std::nullopt;
    }
    return m_waiting.front().givenAtMs;
}

void StoreThread::post(QObject *receiver, std::function<void(Store &)> job,
                       std::function<void()> done)
{
    m_waiting.push_back({receiver, std::move(done), m_clock.nowMs()});
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, job = std::move(job)] {
            // Nothing is written into a SQLite file deleted or replaced since the last job.
            if (m_store.database) {
                m_store.database->keepsItsFile();
            }
            job(m_store);
            QMetaObject::invokeMethod(this, &StoreThread::answered, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// The jobs end in the order they were given, so the answer is the oldest waiting one's.
void StoreThread::answered()
{
    Waiting answer = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (answer.receiver) {
        answer.done();
    }
}

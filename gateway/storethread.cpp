#include "gateway/storethread.h"

#include "gateway/clock.h"

#include <QSqlDriver>

namespace {

// The outbox and the inbox hold handles of the connection: they go first.
void CloseStore(Store &store)
{
    store.outbox.reset();
    store.inbox.reset();
    store.database.reset();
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

void StoreThread::open(const StoreLocation &where, qint64 maxQueued, QObject *receiver,
                       std::function<void(const Opened &)> opened)
{
    run(
        receiver,
        [this, where, maxQueued](Store &store) {
            Opened result;
            store.database = StoreDatabase::open(where, &result.error);
            if (!store.database) {
                return result;
            }
            result.created = store.database->isNew();
            store.outbox = std::make_unique<Outbox>(*store.database, maxQueued);
            store.inbox = std::make_unique<Inbox>(*store.database);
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

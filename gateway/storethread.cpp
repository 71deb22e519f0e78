#include "gateway/storethread.h"

#include "gateway/clock.h"

#include <QSqlDriver>

#include <algorithm>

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
        store.name =
            GatewayNameHold::take(*store.database, owner.gateway, nowMs, owner.leaseMs, error);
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
            store.outbox = std::make_unique<Outbox>(*store.database, maxQueued);
            store.inbox = std::make_unique<Inbox>(*store.database);
            store.statusEvents = std::make_unique<StatusEvents>(*store.database);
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
    return m_waiting.front()->givenAtMs;
}

void StoreThread::post(std::unique_ptr<Task> task)
{
    Task *const given = task.get();
    given->givenAtMs = m_clock.nowMs();
    m_waiting.push_back(std::move(task));
    bool postTurn = false;
    {
        const QMutexLocker lock(&m_queueMutex);
        m_queued.push_back(given);
        postTurn = !std::exchange(m_turnPosted, true);
    }
    if (postTurn) {
        QMetaObject::invokeMethod(
            m_worker.get(), [this] { turn(); }, Qt::QueuedConnection);
    }
}

// On the store thread: every job given since the last turn, in order, the grouped ones next to
// each other together. Each group's answers go to the event loop as soon as it is committed.
void StoreThread::turn()
{
    std::vector<Task *> tasks;
    {
        const QMutexLocker lock(&m_queueMutex);
        tasks.swap(m_queued);
        m_turnPosted = false;
    }
    // Nothing is written into a SQLite file deleted or replaced since the last turn.
    if (m_store.database) {
        m_store.database->keepsItsFile();
    }
    for (std::size_t first = 0; first < tasks.size();) {
        std::size_t last = first + 1;
        while (tasks[first]->grouped && last < tasks.size() && tasks[last]->grouped) {
            ++last;
        }
        const bool endsTheTurn = tasks[first]->grouped && last == tasks.size();
        last = runGroup(tasks, first, last, endsTheTurn);
        QMetaObject::invokeMethod(
            this, [this, count = last - first] { answered(count); }, Qt::QueuedConnection);
        first = last;
    }
}

// One transaction for the jobs, or several when SQLite ended one by itself; the jobs of one
// that did not commit took nothing. A group that ends the jobs taken also takes, before its
// commit, the grouped jobs given while it ran (each sender has one look at a time, so there
// are at most as many as senders), so that modules whose answers came meanwhile share the
// flush. Where the group ended, in tasks.
std::size_t StoreThread::runGroup(std::vector<Task *> &tasks, std::size_t first, std::size_t last,
                                  bool mayGrow)
{
    while (first < last) {
        std::optional<TransactionGroup> group;
        if ((mayGrow || last - first > 1) && m_store.database) {
            group.emplace(*m_store.database);
        }
        if (!group || !group->started()) {
            for (; first < last; ++first) {
                tasks[first]->run(m_store);
            }
            return last;
        }
        std::size_t ran = first;
        bool open = true;
        while (open && ran < last) {
            tasks[ran++]->run(m_store);
            if (ran == last && mayGrow) {
                last += takeGrouped(tasks);
            }
            open = ran == last || group->stillOpen();
        }
        if (!open || !group->commit()) {
            for (std::size_t undone = first; undone < ran; ++undone) {
                tasks[undone]->undo();
            }
            if (m_store.outbox) {
                m_store.outbox->forgetCounts();
            }
        }
        first = ran;
    }
    return last;
}

// The grouped jobs at the head of the queue, added to tasks; how many. The turn posted for
// them finds the rest.
std::size_t StoreThread::takeGrouped(std::vector<Task *> &tasks)
{
    const QMutexLocker lock(&m_queueMutex);
    const auto end = std::find_if(m_queued.begin(), m_queued.end(),
                                  [](const Task *task) { return !task->grouped; });
    tasks.insert(tasks.end(), m_queued.begin(), end);
    const auto taken = std::size_t(end - m_queued.begin());
    m_queued.erase(m_queued.begin(), end);
    return taken;
}

// The jobs end in the order they were given, so the answers are the oldest waiting ones'.
void StoreThread::answered(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::unique_ptr<Task> task = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (task->receiver) {
            task->answer();
        }
    }
}

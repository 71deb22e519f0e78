#pragma once

#include "store/database.h"
#include "store/inbox.h"
#include "store/outbox.h"
#include "store/ownerlock.h"
#include "store/statusevents.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class Clock;

// The store as its jobs see it: the one connection, and the outbox, inbox and status events on it,
// with the gateway's hold on it: the lock of the SQLite file, or the gateway's name on PostgreSQL.
// Made, used and ended on the store thread only.
struct Store
{
    std::unique_ptr<StoreFileLock> fileLock;
    std::unique_ptr<StoreDatabase> database;
    std::unique_ptr<GatewayNameHold> name;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<StatusEvents> statusEvents;
};

// Every statement of the gateway runs here, on a thread of the store's own, so that a store
// that is slow or hangs (a server stopped, a network that drops every packet, a disk that
// does not answer) holds up only what waits for it: the event loop goes on serving the links,
// the HTTP API and the timers. Jobs run one at a time in the order they were given, so the
// commits of one part come in the order it made them; each one's done() then runs on the
// event loop, unless the receiver it was given is gone by then.
class StoreThread : public QObject
{
    Q_OBJECT
public:
    struct Opened
    {
        // Empty once the store is open.
        QString error;
        // The database had no tables yet: this start made them.
        bool created = false;
    };

    // Who holds the store while it is open: the gateway's name, whose heartbeat runs leaseMs
    // from each renewal (PostgreSQL).
    struct Owner
    {
        QString gateway;
        qint64 leaseMs = 60000;
    };

    explicit StoreThread(const Clock &clock, QObject *parent = nullptr);
    // Runs what was given before, closes the store and ends the thread.
    ~StoreThread() override;

    // Takes the store for owner (refused while another gateway has it), opens it and brings it
    // to the current schema, on the store thread.
    void open(const StoreLocation &where, const Owner &owner, qint64 maxQueued, QObject *receiver,
              std::function<void(const Opened &)> opened);
    // Runs job(store) on the store thread after every job given before it, then done(its
    // result) on the event loop. The job is run and ended on the store thread: it holds
    // copies, and of the event loop's objects only the clock, whose time any thread reads.
    template <typename Job, typename Done> void run(QObject *receiver, Job job, Done done);
    // As run(), but the job's transactions may share one commit with those of the grouped
    // jobs given just before or after it that wait for the same turn of the store thread:
    // each of them is kept only when the group's commit succeeds. When it fails, done() is
    // given Result{}, which must say that the store took nothing.
    template <typename Job, typename Done> void runGrouped(QObject *receiver, Job job, Done done);
    // Closes the store once the jobs given before have run.
    void close(QObject *receiver, std::function<void()> closed);

    // Whether a job has not been answered yet.
    bool isBusy() const { return !m_waiting.empty(); }
    // When the oldest job not answered yet was given; nullopt when every job was.
    std::optional<qint64> oldestWaitingMs() const;

signals:
    // Another connection told the channel (one listened on, StoreDatabase::listen).
    void notified(const QString &channel);

private:
    // A job and its answer: run on the store thread, answered on the event loop.
    class Task
    {
    public:
        Task(QObject *receiver, bool grouped) : receiver(receiver), grouped(grouped) {}
        virtual ~Task() = default;
        virtual void run(Store &store) = 0;
        // What the job wrote was rolled back with its group: it took nothing.
        virtual void undo() = 0;
        virtual void answer() = 0;

        const QPointer<QObject> receiver;
        const bool grouped;
        qint64 givenAtMs = 0;
    };
    template <typename Job, typename Done> class TaskOf;

    void post(std::unique_ptr<Task> task);
    void turn();
    std::size_t runGroup(std::vector<Task *> &tasks, std::size_t first, std::size_t last,
                         bool mayGrow);
    std::size_t takeGrouped(std::vector<Task *> &tasks);
    void answered(std::size_t count);
    void forwardNotifications(const StoreDatabase &database);

    const Clock &m_clock;
    QThread m_thread;
    // Lives on the store thread: the turns are delivered to it there, in order.
    std::unique_ptr<QObject> m_worker;
    // Touched by jobs only, on the store thread.
    Store m_store;
    // The jobs given and not answered yet, oldest first: they are answered in this order.
    std::deque<std::unique_ptr<Task>> m_waiting;
    // The jobs given that no turn of the store thread has taken yet, and whether a turn is on
    // its way to take them. Shared by both threads.
    QMutex m_queueMutex;
    std::vector<Task *> m_queued;
    bool m_turnPosted = false;
};

template <typename Job, typename Done> class StoreThread::TaskOf final : public Task
{
public:
    using Result = std::decay_t<std::invoke_result_t<Job &, Store &>>;

    TaskOf(QObject *receiver, bool grouped, Job job, Done done)
        : Task(receiver, grouped), m_job(std::move(job)), m_done(std::move(done))
    {}
    void run(Store &store) override
    {
        m_result.emplace((*m_job)(store));
        m_job.reset();
    }
    void undo() override
    {
        if constexpr (std::is_default_constructible_v<Result>) {
            m_result.emplace();
        }
    }
    void answer() override { m_done(std::move(*m_result)); }

private:
    std::optional<Job> m_job;
    Done m_done;
    // Written on the store thread before the answer is posted, read on the event loop after.
    std::optional<Result> m_result;
};

template <typename Job, typename Done> void StoreThread::run(QObject *receiver, Job job, Done done)
{
    post(std::make_unique<TaskOf<Job, Done>>(receiver, false, std::move(job), std::move(done)));
}

template <typename Job, typename Done>
void StoreThread::runGrouped(QObject *receiver, Job job, Done done)
{
    static_assert(std::is_default_constructible_v<typename TaskOf<Job, Done>::Result>,
                  "a grouped job's Result{} says that the store took nothing");
    post(std::make_unique<TaskOf<Job, Done>>(receiver, true, std::move(job), std::move(done)));
}

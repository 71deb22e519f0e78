/*
 * Judges from the event loop whether the store can be used, by two timers and by jobs given to the
 * store thread. One timer leads to look(), which measures how long the oldest job has waited and
 * sends a light probe. A failed probe, or a caller's troubled(), sets m_away and starts the other
 * timer, which leads to ask(). Its answer reaches asked(), which either waits longer and asks
 * again or clears m_away and emits back(). The lambdas taking a Store run on the store thread and
 * touch no member; the members belong to the event loop.
 */
#include "gateway/storewatch.h"

#include "gateway/eventlog.h"
#include "gateway/storethread.h"

StoreWatch::StoreWatch(StoreThread &store, const QString &where,
                       std::chrono::milliseconds timeLimit, const Clock &clock, QObject *parent)
    : QObject(parent), m_store(store), m_where(where), m_timeLimit(timeLimit), m_clock(clock),
      m_nextLook(clock), m_again(clock), m_sinceMs(clock.nowMs())
{
    connect(&m_nextLook, &ClockTimer::timeout, this, &StoreWatch::look);
    connect(&m_again, &ClockTimer::timeout, this, &StoreWatch::ask);
}

void StoreWatch::start()
{
    m_nextLook.start(std::chrono::milliseconds(LookEveryMs));
}

StoreHealth StoreWatch::health() const
{
    StoreHealth health;
    health.writes = m_writes;
    const std::optional<qint64> oldest = m_store.oldestWaitingMs();
    // An overdue job outranks m_away, and sinceMs is then the time it was given. With a limit of
    // 5000 ms, a job given at 1000 counts from 6001 on, not yet at 6000.
    if (oldest && m_clock.nowMs() - *oldest > m_timeLimit.count()) {
        health.state = StoreHealth::State::NotAnswering;
        health.sinceMs = *oldest;
        return health;
    }
    health.state = m_away ? StoreHealth::State::Failing : StoreHealth::State::Ok;
    health.sinceMs = m_sinceMs;
    return health;
}

void StoreWatch::troubled()
{
    // Later reports of the same outage neither shorten the grown delay nor move m_sinceMs.
    if (m_away) {
        return;
    }
    m_away = true;
    m_sinceMs = m_clock.nowMs();
    m_delayMs = FirstDelayMs;
    LogEvent(QStringLiteral("the store does not answer; nothing new is sent until it does"));
    m_again.start(std::chrono::milliseconds(m_delayMs));
}

// A look of its own unless one is under way or the store is being asked again anyway.
void StoreWatch::look()
{
    // Restarted before the early return below, which would otherwise end the looks.
    m_nextLook.start(std::chrono::milliseconds(LookEveryMs));
    lookWaiting();
    if (m_looking || m_away) {
        return;
    }
    // Stays set until the answer comes, so a hanging store does not collect one more probe at
    // every look.
    m_looking = true;
    m_store.run(
        this,
        [](Store &store) {
            StoreDatabase &database = *store.database;
            Asked found;
            found.fileLost = !database.keepsItsFile();
            // For SQLite the file check alone decides; a lost file leaves reads false and so leads
            // to troubled() too.
            found.reads = !found.fileLost &&
                          (database.dialect() == Sql::Dialect::Sqlite || database.answers());
            return found;
        },
        [this](const Asked &found) {
            m_looking = false;
            if (found.fileLost) {
                tellFileLost();
            }
            if (!found.reads) {
                troubled();
            }
        });
}

// The jobs wait for the store in their order, so the oldest tells how long it has not answered.
void StoreWatch::lookWaiting()
{
    const std::optional<qint64> oldest = m_store.oldestWaitingMs();
    const qint64 now = m_clock.nowMs();
    const bool notAnswering = oldest && now - *oldest > m_timeLimit.count();
    // Only a change is logged, not every look during a long wait.
    if (notAnswering == m_notAnswering) {
        return;
    }
    m_notAnswering = notAnswering;
    if (notAnswering) {
        LogEvent(QStringLiteral("the store has not answered for %1 s: what needs it waits, and "
                                "requests get 503 store-timeout")
                     .arg((now - *oldest) / 1000));
        return;
    }
    LogEvent(QStringLiteral("the store answers again"));
    // While m_away is set, m_sinceMs keeps the start of the failure; asked() moves it on recovery.
    if (!m_away) {
        m_sinceMs = now;
    }
}

// Its connection opened anew when the server went away (the store thread waits for that, the
// event loop does not), then a read and a write.
void StoreWatch::ask()
{
    m_store.run(
        this,
        [](Store &store) {
            StoreDatabase &database = *store.database;
            Asked found;
            found.fileLost = !database.keepsItsFile();
            if (found.fileLost || (database.connectionLost() && !database.reopen(&found.error))) {
                return found;
            }
            found.reads = database.answers();
            // True only when reads is, so asked() can judge recovery by writes alone.
            found.writes = found.reads && database.takesWrites();
            return found;
        },
        [this](const Asked &found) { asked(found); });
}

void StoreWatch::asked(const Asked &found)
{
    // m_writes still holds the previous answer here, so this is logged once per change.
    if (found.reads && !found.writes && m_writes) {
        LogEvent(QStringLiteral("the store reads but does not write: is its disk full, or its "
                                "file read-only?"));
    }
    m_writes = found.writes;
    if (found.fileLost) {
        tellFileLost();
    }
    if (!found.error.isEmpty()) {
        LogEvent(QStringLiteral("the store cannot be reached: %1").arg(found.error.simplified()));
    }
    if (!found.writes) {
        tryLater();
        return;
    }
    // Cleared before back(), so a slot that calls troubled() again starts a new round of asking.
    m_away = false;
    m_sinceMs = m_clock.nowMs();
    LogEvent(QStringLiteral("the store answers again"));
    emit back();
}

void StoreWatch::tellFileLost()
{
    if (std::exchange(m_toldFileLost, true)) {
        return;
    }
    LogEvent(QStringLiteral("the database file %1 was deleted or replaced while in use: nothing "
                            "more is stored until it is back and the gateway restarted")
                 .arg(m_where));
}

void StoreWatch::tryLater()
{
    // The waits run 250, 500, 1000, 2000, 4000, then 5000 ms, as 8000 is capped.
    m_delayMs = qMin(m_delayMs * 2, LongestDelayMs);
    m_again.start(std::chrono::milliseconds(m_delayMs));
}

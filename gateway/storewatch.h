#pragma once

#include "gateway/clock.h"

#include <QObject>
#include <QString>

#include <chrono>

class StoreThread;

// How the store stands, from what the gateway knows without asking it.
struct StoreHealth
{
    enum class State {
        Ok,
        // A part found it failing (a statement, a commit, the file gone) and it has not
        // answered the watch's asking since.
        Failing,
        // A job has been waiting for it longer than the time limit.
        NotAnswering,
    };
    State state = State::Ok;
    // Since when it has been so.
    qint64 sinceMs = 0;
    // The watch's last asking got a write committed; true until it first asks.
    bool writes = true;
};

// Watches the store from the event loop, never waiting for it:
// - every LookEveryMs it gives the store a look (SQLite: its file is still the one opened;
//   PostgreSQL: a trivial query), so that a store gone bad or hung is noticed without traffic,
//   and it tells when a job has waited longer than the time limit, and when that ends;
// - once a part found it failing, it asks it again (its connection opened anew when that is
//   gone, and a write that must be committed) after a delay that doubles from FirstDelayMs up
//   to LongestDelayMs; back() once it reads and writes again. Meanwhile the module links stay
//   up.
class StoreWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstDelayMs = 250;
    static constexpr int LongestDelayMs = 5000;
    static constexpr int LookEveryMs = 1000;

    // where: the store as the log names it.
    StoreWatch(StoreThread &store, const QString &where, std::chrono::milliseconds timeLimit,
               const Clock &clock, QObject *parent = nullptr);

    void start();
    // A statement failed: the store may be away.
    void troubled();
    bool isAway() const { return m_away; }
    StoreHealth health() const;

signals:
    void back();

private:
    // What asking the store found.
    struct Asked
    {
        bool fileLost = false;
        bool reads = false;
        bool writes = false;
        // Why it could not be reached; empty when it could.
        QString error;
    };

    void look();
    void lookWaiting();
    void ask();
    void asked(const Asked &asked);
    void tellFileLost();
    void tryLater();

    StoreThread &m_store;
    QString m_where;
    std::chrono::milliseconds m_timeLimit;
    const Clock &m_clock;
    ClockTimer m_nextLook;
    ClockTimer m_again;
    int m_delayMs = FirstDelayMs;
    bool m_looking = false;
    bool m_away = false;
    bool m_writes = true;
    bool m_notAnswering = false;
    bool m_toldFileLost = false;
    qint64 m_sinceMs = 0;
};

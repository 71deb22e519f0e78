#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// The time every part of the gateway reads and waits for, handed to each by the gateway, so
// that a test can give them a clock of its own and move it forward instead of waiting. This
// one reads the system's time and runs by itself.
class Clock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Milliseconds since 1970 UTC: what the store writes and compares. Read on the store
    // thread too, by the jobs that take the time when they run.
    virtual qint64 nowMs() const;
    // False for a clock that moves only when told: its timers need no real wait, only
    // jumped().
    virtual bool runsByItself() const { return true; }

signals:
    // The time moved otherwise than by running: every timer on the clock looks again.
    void jumped();
};

// A single-shot timer on a clock's time: timeout() on a turn of the event loop once the clock
// reads the deadline or later. On a running clock it waits in real time, at most an hour at a
// time, so that a deadline days away, or a system time set forward, is not waited for long.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(const Clock &clock, QObject *parent = nullptr);

    // A deadline already past fires on the next turn of the event loop.
    void startAt(qint64 atMs);
    void start(std::chrono::milliseconds wait);
    void stop();
    bool isActive() const { return m_atMs.has_value(); }

signals:
    void timeout();

private:
    void arm();
    void check();

    const Clock &m_clock;
    QTimer m_wait;
    std::optional<qint64> m_atMs;
};

#pragma once

#include "gateway/clock.h"
#include "gateway/storethread.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <chrono>

// A clock that stands still until the test moves it on; the timers on it fire as it passes
// their deadlines, on the next turn of the event loop, and never by real time passing.
class TestClock : public Clock
{
public:
    qint64 nowMs() const override { return m_nowMs; }
    bool runsByItself() const override { return false; }

    void advance(std::chrono::milliseconds by)
    {
        m_nowMs += by.count();
        emit jumped();
    }

private:
    // Any time well after 1970 would do: 2023-11-14. Read by the store thread's jobs too.
    std::atomic<qint64> m_nowMs = 1700000000000;
};

// Lets the event loop and the store thread run what is due now, the clock standing still:
// what a test then finds not done waits for the clock.
inline void RunWhatIsDue(const StoreThread &store)
{
    for (int turn = 0; turn < 10; ++turn) {
        static_cast<void>(QTest::qWaitFor([&] { return !store.isBusy(); }, 10000));
        QCoreApplication::processEvents();
    }
}

#pragma once

// gateway/incoming: the SMS the modules receive, kept, stored and pushed on.

#include "store/inbox.h"

#include <QObject>
#include <QQueue>

#include <optional>

class StoreThread;

// Puts the incoming SMS into the inbox, each in a commit of its own, in the order they came.
// Each waits in memory until the store has taken it: while the store is busy or slow, and
// while it does not answer, when they are written once it answers again. Past mostWaiting
// (MostWaiting unless told) the newest are dropped, counted and logged, so that a long outage
// cannot eat the memory.
class IncomingKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int MostWaiting = 10000;

    explicit IncomingKeeper(StoreThread &store, int mostWaiting = MostWaiting,
                            QObject *parent = nullptr);

    // pushUntilMs as Inbox::add takes it.
    void keep(const IncomingMessage &message, std::optional<qint64> pushUntilMs);
    // The store may answer again: writes what waits.
    void retry();
    qsizetype waiting() const { return m_waiting.size(); }
    qint64 dropped() const { return m_dropped; }

signals:
    // The message is in the inbox under id.
    void stored(qint64 id);
    // The store did not take a message; it waits, until retry().
    void storeFailed();

private:
    struct Entry
    {
        IncomingMessage message;
        std::optional<qint64> pushUntilMs;
        // Its line saying that it waits was written.
        bool toldWaiting = false;
    };
    void writeWaiting();
    void written(const QList<qint64> &ids, bool failed);
    void tellWaiting(Entry &entry, qsizetype waiting);

    StoreThread &m_store;
    QQueue<Entry> m_waiting;
    int m_mostWaiting;
    // A batch is with the store; after a failure nothing is tried until retry().
    bool m_writing = false;
    bool m_failing = false;
    qint64 m_dropped = 0;
};

#pragma once

// gateway/incoming: the SMS the modules receive, kept, stored and pushed on.

#include "store/inbox.h"

#include <QObject>
#include <QQueue>
#include <QTimer>

#include <optional>

// Puts the incoming SMS into the inbox. What the store does not take (it is away) waits in
// memory, in the order it came, and is written once the store answers again; past
// mostWaiting (MostWaiting unless told) the newest are dropped, counted and logged, so that
// a long outage cannot eat the memory.
class IncomingKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int MostWaiting = 10000;

    explicit IncomingKeeper(Inbox &inbox, int mostWaiting = MostWaiting, QObject *parent = nullptr);

    // pushUntilMs as Inbox::add takes it.
    void keep(const IncomingMessage &message, std::optional<qint64> pushUntilMs);
    // The store may answer again: writes what waits, a batch a turn of the event loop.
    void retry();
    qsizetype waiting() const { return m_waiting.size(); }
    qint64 dropped() const { return m_dropped; }

signals:
    // The message is in the inbox under id.
    void stored(qint64 id);
    // The store did not take a message; it waits.
    void storeFailed();

private:
    struct Entry
    {
        IncomingMessage message;
        std::optional<qint64> pushUntilMs;
    };
    void writeWaiting();

    Inbox &m_inbox;
    QQueue<Entry> m_waiting;
    int m_mostWaiting;
    QTimer m_next;
    qint64 m_dropped = 0;
};

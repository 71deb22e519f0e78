#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QQueue>

// The endpoint's UDP deliveries waiting for their turn, first in first out, bounded in count
// and in bytes so that a flood cannot take the machine's memory. Each entry costs its bytes
// plus EntryOverhead for its bookkeeping. What does not fit is dropped and counted.
class DeliveryQueue
{
public:
    struct Entry
    {
        QByteArray data;
        QHostAddress sender;
        quint16 port = 0;
    };

    static constexpr qsizetype EntryOverhead = 64;

    DeliveryQueue(qsizetype mostEntries, qsizetype mostBytes);

    // False, with the entry dropped and counted, when it would pass either bound.
    bool push(Entry entry);
    // The oldest entry; the queue must not be empty.
    Entry take();
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    // What the waiting entries cost, their overhead included.
    qsizetype bytes() const { return m_bytes; }
    // Drops what waits; the count of drops goes on.
    void clear();
    // Entries that did not fit, since construction.
    qint64 dropped() const { return m_dropped; }

private:
    qsizetype m_mostEntries;
    qsizetype m_mostBytes;
    QQueue<Entry> m_entries;
    qsizetype m_bytes = 0;
    qint64 m_dropped = 0;
};

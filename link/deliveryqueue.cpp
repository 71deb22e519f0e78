/*
 * Keeps m_bytes equal to the summed cost of the waiting entries, so push can test the byte bound
 * without walking the queue.
 */
#include "link/deliveryqueue.h"

#include <utility>

DeliveryQueue::DeliveryQueue(qsizetype mostEntries, qsizetype mostBytes)
    : m_mostEntries(mostEntries), m_mostBytes(mostBytes)
{}

bool DeliveryQueue::push(Entry entry)
{
    // A 100-byte datagram costs 164 and an empty one still 64; take must subtract the same sum.
    const qsizetype cost = entry.data.size() + EntryOverhead;
    if (m_entries.size() >= m_mostEntries || m_bytes + cost > m_mostBytes) {
        ++m_dropped;
        return false;
    }
    m_entries.enqueue(std::move(entry));
    m_bytes += cost;
    return true;
}

DeliveryQueue::Entry DeliveryQueue::take()
{
    Entry entry = m_entries.dequeue();
    m_bytes -= entry.data.size() + EntryOverhead;
    return entry;
}

void DeliveryQueue::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

#include "gateway/incoming/incomingkeeper.h"

#include "base/escaping.h"
#include "gateway/eventlog.h"
#include "gateway/storethread.h"

namespace {

// Given to the store in one job at most, so that a long backlog does not hold up the other
// parts' jobs for long.
constexpr int BatchSize = 100;

QString FromText(const IncomingMessage &message)
{
    // The number is the module's text: written so that it cannot end the line or start another.
    return VisibleText(message.from);
}

} // namespace

IncomingKeeper::IncomingKeeper(StoreThread &store, int mostWaiting, QObject *parent)
    : QObject(parent), m_store(store), m_mostWaiting(mostWaiting)
{}

void IncomingKeeper::keep(const IncomingMessage &message, std::optional<qint64> pushUntilMs)
{
    if (m_waiting.size() >= m_mostWaiting) {
        ++m_dropped;
        LogEvent(QStringLiteral("an incoming message from %1 dropped: the store does not answer "
                                "and %2 wait in memory (%3 dropped in all)")
                     .arg(FromText(message))
                     .arg(m_waiting.size())
                     .arg(m_dropped));
        return;
    }
    m_waiting.enqueue({message, pushUntilMs});
    if (m_failing) {
        tellWaiting(m_waiting.last(), m_waiting.size());
    }
    writeWaiting();
}

void IncomingKeeper::retry()
{
    m_failing = false;
    writeWaiting();
}

// The oldest that wait, each added in a transaction of its own, up to the first the store does
// not take.
void IncomingKeeper::writeWaiting()
{
    if (m_writing || m_failing || m_waiting.isEmpty()) {
        return;
    }
    QList<Entry> batch;
    for (qsizetype i = 0; i < qMin<qsizetype>(BatchSize, m_waiting.size()); ++i) {
        batch.append(m_waiting[i]);
    }
    m_writing = true;
    m_store.run(
        this,
        [batch](Store &store) {
            QList<qint64> ids;
            for (const Entry &entry : batch) {
                const std::optional<qint64> id = store.inbox->add(entry.message, entry.pushUntilMs);
                if (!id) {
                    break;
                }
                ids.append(*id);
            }
            return ids;
        },
        [this, given = batch.size()](const QList<qint64> &ids) {
            written(ids, ids.size() < given);
        });
}

void IncomingKeeper::written(const QList<qint64> &ids, bool failed)
{
    m_writing = false;
    for (const qint64 id : ids) {
        const Entry entry = m_waiting.dequeue();
        LogEvent(
            QStringLiteral("incoming message %1 from %2 stored%3")
                .arg(id)
                .arg(FromText(entry.message),
                     entry.toldWaiting ? QStringLiteral(" after the store came back") : QString()));
        emit stored(id);
    }
    if (failed) {
        m_failing = true;
        for (qsizetype i = 0; i < m_waiting.size(); ++i) {
            tellWaiting(m_waiting[i], i + 1);
        }
        emit storeFailed();
        return;
    }
    writeWaiting();
}

void IncomingKeeper::tellWaiting(Entry &entry, qsizetype waiting)
{
    if (entry.toldWaiting) {
        return;
    }
    entry.toldWaiting = true;
    LogEvent(QStringLiteral("an incoming message from %1 could not be stored; it waits in "
                            "memory (%2 waiting)")
                 .arg(FromText(entry.message))
                 .arg(waiting));
}

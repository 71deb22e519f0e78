#include "gateway/incoming/incomingkeeper.h"

#include "base/escaping.h"
#include "gateway/eventlog.h"

namespace {

// Written in one turn of the event loop at most, so that a long backlog does not hold up the
// links and the HTTP API.
constexpr int BatchSize = 100;

QString FromText(const IncomingMessage &message)
{
    // The number is the module's text: written so that it cannot end the line or start another.
    return VisibleText(message.from);
}

} // namespace

IncomingKeeper::IncomingKeeper(Inbox &inbox, int mostWaiting, QObject *parent)
    : QObject(parent), m_inbox(inbox), m_mostWaiting(mostWaiting)
{
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &IncomingKeeper::writeWaiting);
}

void IncomingKeeper::keep(const IncomingMessage &message, std::optional<qint64> pushUntilMs)
{
    if (m_waiting.isEmpty()) {
        if (const std::optional<qint64> id = m_inbox.add(message, pushUntilMs)) {
            LogEvent(QStringLiteral("incoming message %1 from %2 stored")
                         .arg(*id)
                         .arg(FromText(message)));
            emit stored(*id);
            return;
        }
        emit storeFailed();
    }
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
    LogEvent(QStringLiteral("an incoming message from %1 could not be stored; it waits in "
                            "memory (%2 waiting)")
                 .arg(FromText(message))
                 .arg(m_waiting.size()));
}

void IncomingKeeper::retry()
{
    if (!m_waiting.isEmpty()) {
        m_next.start(0);
    }
}

void IncomingKeeper::writeWaiting()
{
    for (int i = 0; i < BatchSize && !m_waiting.isEmpty(); ++i) {
        const Entry &entry = m_waiting.head();
        const std::optional<qint64> id = m_inbox.add(entry.message, entry.pushUntilMs);
        if (!id) {
            emit storeFailed();
            return;
        }
        LogEvent(QStringLiteral("incoming message %1 from %2 stored after the store came back")
                     .arg(*id)
                     .arg(FromText(entry.message)));
        m_waiting.dequeue();
        emit stored(*id);
    }
    retry();
}

#include "gateway/storewatch.h"

#include "gateway/eventlog.h"

StoreWatch::StoreWatch(StoreDatabase &database, const StoreLocation &where, const Clock &clock,
                       QObject *parent)
    : QObject(parent), m_database(database), m_where(where), m_probeTimeout(clock), m_again(clock)
{
    connect(&m_again, &ClockTimer::timeout, this, &StoreWatch::check);
    connect(&m_probe, &QTcpSocket::connected, this, [this] {
        m_probeTimeout.stop();
        m_probe.abort();
        reconnect();
    });
    connect(&m_probe, &QTcpSocket::errorOccurred, this,
            [this] { probeEnded(m_probe.errorString()); });
    connect(&m_probeTimeout, &ClockTimer::timeout, this, [this] {
        probeEnded(QStringLiteral("no answer within %1 s").arg(ProbeTimeoutMs / 1000));
    });
}

void StoreWatch::troubled()
{
    if (m_away) {
        return;
    }
    m_away = true;
    m_delayMs = FirstDelayMs;
    LogEvent(QStringLiteral("the store does not answer; nothing new is sent until it does"));
    m_again.start(std::chrono::milliseconds(m_delayMs));
}

// The driver connects and waits on the event loop's thread: to a server that cannot be
// reached at all it would hold the loop for its whole connect timeout at every try. A
// connection of the watch's own, made on the event loop, first tells whether the server takes
// connections; a Unix socket fails at once by itself.
void StoreWatch::check()
{
    if (!m_database.connectionLost()) {
        askNow();
        return;
    }
    if (m_where.dialect != Sql::Dialect::Postgresql || m_where.host.startsWith(u'/')) {
        reconnect();
        return;
    }
    m_probe.abort();
    m_probe.connectToHost(m_where.host, quint16(m_where.port));
    m_probeTimeout.start(std::chrono::milliseconds(ProbeTimeoutMs));
}

void StoreWatch::probeEnded(const QString &why)
{
    m_probeTimeout.stop();
    m_probe.abort();
    LogEvent(QStringLiteral("the store cannot be reached: %1").arg(why));
    tryLater();
}

void StoreWatch::reconnect()
{
    QString error;
    if (!m_database.reopen(&error)) {
        LogEvent(QStringLiteral("the store cannot be reached: %1").arg(error.simplified()));
        tryLater();
        return;
    }
    askNow();
}

void StoreWatch::askNow()
{
    if (!m_database.answers()) {
        tryLater();
        return;
    }
    m_away = false;
    LogEvent(QStringLiteral("the store answers again"));
    emit back();
}

void StoreWatch::tryLater()
{
    m_delayMs = qMin(m_delayMs * 2, LongestDelayMs);
    m_again.start(std::chrono::milliseconds(m_delayMs));
}

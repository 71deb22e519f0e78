#include "gateway/storewatch.h"

#include "gateway/eventlog.h"
#include "store/database.h"

StoreWatch::StoreWatch(StoreDatabase &database, QObject *parent)
    : QObject(parent), m_database(database)
{
    m_again.setSingleShot(true);
    connect(&m_again, &QTimer::timeout, this, &StoreWatch::check);
}

void StoreWatch::troubled()
{
    if (m_away) {
        return;
    }
    m_away = true;
    m_delayMs = FirstDelayMs;
    LogEvent(QStringLiteral("the store does not answer; nothing new is sent until it does"));
    m_again.start(m_delayMs);
}

void StoreWatch::check()
{
    QString error;
    if (m_database.connectionLost() && !m_database.reopen(&error)) {
        LogEvent(QStringLiteral("the store cannot be reached: %1; trying again in %2 s")
                     .arg(error.simplified())
                     .arg(double(qMin(m_delayMs * 2, LongestDelayMs)) / 1000));
    }
    if (!m_database.answers()) {
        m_delayMs = qMin(m_delayMs * 2, LongestDelayMs);
        m_again.start(m_delayMs);
        return;
    }
    m_away = false;
    LogEvent(QStringLiteral("the store answers again"));
    emit back();
}

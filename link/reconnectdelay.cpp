/*
 * Yields waits of 500, 1000, 2000 and so on to 16000 ms, then 30000, until a steady connection
 * starts the row again.
 */
#include "link/reconnectdelay.h"

#include <QtGlobal>

void ReconnectDelay::connected()
{
    m_connectedFor.start();
    m_heard = false;
}

bool ReconnectDelay::wasSteady() const
{
    return m_heard || (m_connectedFor.isValid() && m_connectedFor.elapsed() >= SteadyConnectionMs);
}

int ReconnectDelay::next()
{
    if (wasSteady()) {
        m_delayMs = FirstDelayMs;
    }
    // Without this, an attempt that never connects would be judged by the previous connection's
    // time.
    m_connectedFor.invalidate();
    m_heard = false;
    const int delayMs = m_delayMs;
    m_delayMs = qMin(2 * m_delayMs, LongestDelayMs);
    return delayMs;
}

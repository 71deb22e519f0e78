/*
 * Keeps one link open by turning what the socket reports into signals and, over TCP, into new
 * attempts. A failed attempt, an error or a close ends in connectionLost(), whose timer leads back
 * to connectNow() until stop() is called. Over UDP start() binds once and reports up() itself, and
 * later errors go out as failed() without touching m_up.
 */
#include "link/keptopenlink.h"

#include "link/linkerror.h"

KeptOpenLink::KeptOpenLink(const LinkSettings &settings, Reader reader, QObject *parent)
    : QObject(parent), m_settings(settings), m_reader(std::move(reader))
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &KeptOpenLink::connectNow);
    connect(&m_winsock, &Winsock::ConnectEvent, this, &KeptOpenLink::connected);
    connect(&m_winsock, &Winsock::DataArrival, this, [this] {
        // Set whatever the reader says: bytes without a report still rule out being turned away,
        // but only a report counts as heard().
        m_brought = true;
        if (m_reader(TakeArrival(m_winsock))) {
            m_delay.heard();
        }
    });
    connect(&m_winsock, &Winsock::Error, this, &KeptOpenLink::errorRaised);
    connect(&m_winsock, &Winsock::CloseEvent, this, [this] {
        connectionLost(QStringLiteral("the module ended the connection"),
                       !m_delay.wasSteady() && !m_brought);
    });
}

bool KeptOpenLink::start(QString *error)
{
    if (!m_settings.udp) {
        connectNow();
        return true;
    }
    if (!OpenLink(m_winsock, m_settings)) {
        *error = m_winsock.lastErrorLineText() +
                 QStringLiteral(" (UDP local port %1)").arg(m_settings.localPort);
        return false;
    }
    m_up = true;
    emit up();
    return true;
}

void KeptOpenLink::stop()
{
    // Set before Close(), so that a loss reported during the closing starts no timer and emits
    // nothing.
    m_stopped = true;
    m_reconnect.stop();
    m_winsock.Close();
    m_up = false;
}

bool KeptOpenLink::send(const QByteArray &bytes)
{
    return m_up && m_winsock.SendData(bytes);
}

void KeptOpenLink::connectNow()
{
    if (!OpenLink(m_winsock, m_settings)) {
        connectionLost(m_winsock.lastErrorLineText(), false);
    }
}

void KeptOpenLink::connected()
{
    m_delay.connected();
    // Counted per connection: bytes from an earlier one must not hide that this one was turned
    // away.
    m_brought = false;
    m_up = true;
    emit up();
}

void KeptOpenLink::connectionLost(const QString &why, bool turnedAway)
{
    // Kept because an attempt that never connected emits lost() but not down().
    const bool wasUp = m_up;
    m_up = false;
    if (m_stopped) {
        return;
    }
    const int delayMs = m_delay.next();
    m_reconnect.start(delayMs);
    emit lost(why, turnedAway, delayMs);
    if (wasUp) {
        emit down();
    }
}

QString ServingAnotherProgramText()
{
    return QStringLiteral("the module may already be serving another program (the window, "
                          "telvor listen or a gateway): it takes one TCP client at a time");
}

// A bound UDP socket stays bound after an error, so only TCP connects again.
void KeptOpenLink::errorRaised(qint16 number, const QString &description)
{
    const QString error = BuildErrorLineText(number, description);
    if (m_settings.udp) {
        emit failed(error);
        return;
    }
    connectionLost(error, false);
}

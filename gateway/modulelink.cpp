/*
 * Keeps one link to a module, over TCP or UDP, and turns the data that arrives into device
 * reports. Over TCP every loss, whether a failed attempt, a socket error or the peer's end, goes
 * through connectionLost(), which sets the timer that calls connectNow() again. UDP has no
 * connection to lose: it is up once bound, and later errors are only logged. m_up follows the link
 * and decides whether send() passes bytes on.
 */
#include "gateway/modulelink.h"

#include "gateway/eventlog.h"
#include "link/linkerror.h"
#include "sms/wiretext.h"

ModuleLink::ModuleLink(const ModuleAddress &address, QObject *parent)
    : QObject(parent), m_address(address)
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &ModuleLink::connectNow);
    connect(&m_winsock, &Winsock::ConnectEvent, this, &ModuleLink::connected);
    connect(&m_winsock, &Winsock::DataArrival, this, &ModuleLink::dataArrived);
    connect(&m_winsock, &Winsock::Error, this, &ModuleLink::errorRaised);
    connect(&m_peerEnd, &PeerEndWatch::peerEnded, this,
            [this] { connectionLost(QStringLiteral("the module ended the connection")); });
}

bool ModuleLink::start(QString *error)
{
    m_winsock.setProtocol(m_address.udp ? Winsock::ProtocolUdp : Winsock::ProtocolTcp);
    m_winsock.setRemoteHost(m_address.host);
    m_winsock.setRemotePort(m_address.port);
    if (!m_address.udp) {
        // True says only that connecting has begun. A TCP failure is not reported through error
        // but retried, and up() tells when the link is there.
        connectNow();
        return true;
    }
    if (!m_winsock.setLocalPort(m_address.localPort) || !m_winsock.Bind()) {
        *error = BuildErrorBoxText(qint16(m_winsock.lastErrorNumber()),
                                   m_winsock.lastErrorDescription()) +
                 QStringLiteral(" (UDP local port %1)").arg(m_address.localPort);
        return false;
    }
    LogEvent(QStringLiteral("module link up: %1, answers to UDP port %2")
                 .arg(text())
                 .arg(m_winsock.LocalPort()));
    m_up = true;
    emit up();
    return true;
}

void ModuleLink::stop()
{
    // Set before the socket is closed, so that a loss reported from here on does not start the
    // reconnect timer.
    m_stopped = true;
    m_reconnect.stop();
    m_peerEnd.stop();
    m_winsock.Close();
    m_up = false;
}

bool ModuleLink::send(const QByteArray &bytes)
{
    return m_up && m_winsock.SendData(bytes);
}

QString ModuleLink::text() const
{
    const QString host =
        m_address.host.contains(u':') ? u'[' + m_address.host + u']' : m_address.host;
    return (m_address.udp ? QStringLiteral("udp://") : QStringLiteral("tcp://")) + host + u':' +
           QString::number(m_address.port);
}

void ModuleLink::connectNow()
{
    m_winsock.Close();
    if (!m_winsock.Connect()) {
        // An attempt that fails at once takes the same path as an error signalled later, so it too
        // is tried again after the delay.
        errorRaised(qint16(m_winsock.lastErrorNumber()), m_winsock.lastErrorDescription());
    }
}

void ModuleLink::connected()
{
    LogEvent(QStringLiteral("module link up: %1").arg(text()));
    m_connectedFor.start();
    m_heardOnConnection = false;
    m_peerEnd.start();
    m_up = true;
    emit up();
}

void ModuleLink::connectionLost(const QString &why)
{
    m_peerEnd.stop();
    // Failed attempts end here as well, so the earlier state is kept: down() is emitted only for a
    // link that was up, not for each retry.
    const bool wasUp = m_up;
    m_up = false;
    if (m_stopped) {
        return;
    }
    // A connection counts as steady if a readable report came over it or if it lasted long enough.
    // One that is accepted and soon cut is neither, so its delay goes on growing. The timer is
    // invalid when the attempt never connected.
    const bool wasSteady = m_heardOnConnection || (m_connectedFor.isValid() &&
                                                   m_connectedFor.elapsed() >= SteadyConnectionMs);
    if (wasSteady) {
        m_delayMs = FirstDelayMs;
    }
    m_connectedFor.invalidate();
    m_heardOnConnection = false;
    LogEvent(QStringLiteral("module link down: %1 (%2); connecting again in %3 s")
                 .arg(why, text())
                 .arg(double(m_delayMs) / 1000));
    // Waits the present delay, then doubles it for the next loss up to the longest: from 1000 ms
    // the waits would be 1, 2 and 4 s. Starting a timer that already runs restarts it, so only one
    // attempt is ever pending.
    m_reconnect.start(m_delayMs);
    m_delayMs = qMin(2 * m_delayMs, LongestDelayMs);
    if (wasUp) {
        emit down();
    }
}

// A bound UDP socket stays bound after an error, so only TCP connects again.
void ModuleLink::errorRaised(qint16 number, const QString &description)
{
    const QString error = BuildErrorBoxText(number, description);
    if (m_address.udp) {
        LogEvent(QStringLiteral("module link: %1 (%2)").arg(error, text()));
        return;
    }
    connectionLost(error);
}

void ModuleLink::dataArrived()
{
    QByteArray bytes;
    m_winsock.GetData(bytes);
    const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(bytes));
    if (!report) {
        LogEvent(QStringLiteral("the module sent a report that cannot be taken apart (%1 bytes); "
                                "ignored")
                     .arg(bytes.size()));
        return;
    }
    // Set only after the report was parsed, so bytes that make no sense do not shorten the
    // reconnect delay.
    m_heardOnConnection = true;
    emit reportArrived(*report);
}

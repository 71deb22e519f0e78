#include "gateway/sending/modulelink.h"

#include "gateway/eventlog.h"
#include "link/arrival.h"
#include "link/linkerror.h"

#include <QDateTime>

ModuleLink::ModuleLink(const QString &name, const LinkSettings &settings, QObject *parent)
    : QObject(parent), m_name(name), m_settings(settings),
      m_changedAtMs(QDateTime::currentMSecsSinceEpoch())
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &ModuleLink::connectNow);
    connect(&m_winsock, &Winsock::ConnectEvent, this, &ModuleLink::connected);
    connect(&m_winsock, &Winsock::DataArrival, this, &ModuleLink::dataArrived);
    connect(&m_winsock, &Winsock::Error, this, &ModuleLink::errorRaised);
    connect(&m_winsock, &Winsock::CloseEvent, this,
            [this] { connectionLost(QStringLiteral("the module ended the connection")); });
}

bool ModuleLink::start(QString *error)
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
    LogEvent(QStringLiteral("module link up: %1, answers to UDP port %2")
                 .arg(text())
                 .arg(m_winsock.LocalPort()));
    setUp(true);
    emit up();
    return true;
}

void ModuleLink::stop()
{
    m_stopped = true;
    m_reconnect.stop();
    m_winsock.Close();
    setUp(false);
}

bool ModuleLink::send(const QByteArray &bytes)
{
    return m_up && m_winsock.SendData(bytes);
}

QString ModuleLink::text() const
{
    return QStringLiteral("%1 (%2)").arg(m_name, LinkText(m_settings));
}

void ModuleLink::setUp(bool up)
{
    if (m_up != up) {
        m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    m_up = up;
}

void ModuleLink::connectNow()
{
    if (!OpenLink(m_winsock, m_settings)) {
        connectionLost(m_winsock.lastErrorLineText());
    }
}

void ModuleLink::connected()
{
    LogEvent(QStringLiteral("module link up: %1").arg(text()));
    m_delay.connected();
    setUp(true);
    emit up();
}

void ModuleLink::connectionLost(const QString &why)
{
    const bool wasUp = m_up;
    setUp(false);
    if (m_stopped) {
        return;
    }
    const int delayMs = m_delay.next();
    LogEvent(QStringLiteral("module link down: %1 (%2); connecting again in %3 s")
                 .arg(why, text())
                 .arg(double(delayMs) / 1000));
    m_reconnect.start(delayMs);
    if (wasUp) {
        emit down();
    }
}

// A bound UDP socket stays bound after an error, so only TCP connects again.
void ModuleLink::errorRaised(qint16 number, const QString &description)
{
    const QString error = BuildErrorLineText(number, description);
    if (m_settings.udp) {
        LogEvent(QStringLiteral("module link: %1 (%2)").arg(error, text()));
        return;
    }
    connectionLost(error);
}

void ModuleLink::dataArrived()
{
    const Arrival arrival = TakeArrival(m_winsock);
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    if (!report) {
        LogEvent(QStringLiteral("the module sent a report that cannot be taken apart (%1 bytes); "
                                "ignored")
                     .arg(arrival.data.size()));
        return;
    }
    m_delay.heard();
    emit reportArrived(*report);
}

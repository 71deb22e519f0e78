#include "gateway/sending/modulelink.h"

#include "base/endpointtext.h"
#include "base/optionvalues.h"
#include "gateway/eventlog.h"

#include <QDateTime>

RepeatedLogLine::RepeatedLogLine()
{
    m_minute.setSingleShot(true);
    QObject::connect(&m_minute, &QTimer::timeout, &m_minute, [this] { minuteOver(); });
}

void RepeatedLogLine::note(const QString &line)
{
    if (!m_minute.isActive()) {
        LogEvent(line);
        m_minute.start(IntervalMs);
        return;
    }
    m_latest = line;
    ++m_unwritten;
}

void RepeatedLogLine::minuteOver()
{
    if (m_unwritten == 0) {
        return;
    }
    LogEvent(QStringLiteral("%1 (%2 more in the last minute)").arg(m_latest).arg(m_unwritten));
    m_unwritten = 0;
    m_latest.clear();
    m_minute.start(IntervalMs);
}

ModuleLink::ModuleLink(const QString &name, const LinkSettings &settings, QObject *parent)
    : QObject(parent), m_name(name),
      m_link(settings, [this](const Arrival &arrival) { return read(arrival); }),
      m_changedAtMs(QDateTime::currentMSecsSinceEpoch())
{
    m_steady.setSingleShot(true);
    connect(&m_steady, &QTimer::timeout, this, &ModuleLink::provedGood);
    connect(&m_link, &KeptOpenLink::up, this, &ModuleLink::linkUp);
    connect(&m_link, &KeptOpenLink::down, this, [this] {
        m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
        emit down();
    });
    connect(&m_link, &KeptOpenLink::lost, this, &ModuleLink::linkLost);
    connect(&m_link, &KeptOpenLink::failed, this, [this](const QString &errorText) {
        LogEvent(QStringLiteral("module link: %1 (%2)").arg(errorText, text()));
    });
}

void ModuleLink::stop()
{
    if (m_link.isUp()) {
        m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    m_steady.stop();
    m_link.stop();
}

QString ModuleLink::text() const
{
    return QStringLiteral("%1 (%2)").arg(m_name, LinkText(m_link.settings()));
}

void ModuleLink::linkUp()
{
    if (m_turnedAway) {
        m_steady.start(ReconnectDelay::SteadyConnectionMs);
    } else {
        logUp();
    }
    m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
    emit up();
}

void ModuleLink::logUp()
{
    if (m_link.settings().udp) {
        LogEvent(QStringLiteral("module link up: %1, answers to UDP port %2")
                     .arg(text())
                     .arg(m_link.localPort()));
    } else {
        LogEvent(QStringLiteral("module link up: %1").arg(text()));
    }
}

void ModuleLink::provedGood()
{
    m_steady.stop();
    m_turnedAway = false;
    logUp();
}

void ModuleLink::linkLost(const QString &why, bool turnedAway, int delayMs)
{
    m_steady.stop();
    m_turnedAway = turnedAway;
    const QString line =
        QStringLiteral("module link down: %1 (%2)%3; connecting again in %4 s")
            .arg(why, text(),
                 turnedAway ? QStringLiteral("; ") + ServingAnotherProgramText() : QString(),
                 SecondsText(std::chrono::milliseconds(delayMs)));
    if (turnedAway) {
        m_turnedAwayLines.note(line);
    } else {
        LogEvent(line);
    }
}

bool ModuleLink::read(const Arrival &arrival)
{
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    // A report of no known kind is what a web server's or any other program's answer reads as.
    if (!report || report->Kind == ReportKind::OtherReport) {
        m_notAModule = true;
        emit unreadable();
        m_unreadableLines.note(
            QStringLiteral("the peer at %1 does not answer like a module: it sent %2 bytes that "
                           "are no report of a module (%3); is that the module's address?")
                .arg(EndpointText(arrival.address, arrival.port))
                .arg(arrival.data.size())
                .arg(text()));
        return false;
    }
    m_notAModule = false;
    if (m_steady.isActive()) {
        provedGood();
    }
    emit reportArrived(*report);
    return true;
}

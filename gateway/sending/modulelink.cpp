#include "gateway/sending/modulelink.h"

#include "base/optionvalues.h"
#include "gateway/eventlog.h"

#include <QDateTime>

ModuleLink::ModuleLink(const QString &name, const LinkSettings &settings, QObject *parent)
    : QObject(parent), m_name(name),
      m_link(settings, [this](const Arrival &arrival) { return read(arrival); }),
      m_changedAtMs(QDateTime::currentMSecsSinceEpoch())
{
    connect(&m_link, &KeptOpenLink::up, this, &ModuleLink::linkUp);
    connect(&m_link, &KeptOpenLink::down, this, [this] {
        m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
        emit down();
    });
    connect(&m_link, &KeptOpenLink::lost, this, [this](const QString &why, bool, int delayMs) {
        LogEvent(QStringLiteral("module link down: %1 (%2); connecting again in %3 s")
                     .arg(why, text(), SecondsText(std::chrono::milliseconds(delayMs))));
    });
    connect(&m_link, &KeptOpenLink::failed, this, [this](const QString &errorText) {
        LogEvent(QStringLiteral("module link: %1 (%2)").arg(errorText, text()));
    });
}

void ModuleLink::stop()
{
    if (m_link.isUp()) {
        m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    m_link.stop();
}

QString ModuleLink::text() const
{
    return QStringLiteral("%1 (%2)").arg(m_name, LinkText(m_link.settings()));
}

void ModuleLink::linkUp()
{
    if (m_link.settings().udp) {
        LogEvent(QStringLiteral("module link up: %1, answers to UDP port %2")
                     .arg(text())
                     .arg(m_link.localPort()));
    } else {
        LogEvent(QStringLiteral("module link up: %1").arg(text()));
    }
    m_changedAtMs = QDateTime::currentMSecsSinceEpoch();
    emit up();
}

bool ModuleLink::read(const Arrival &arrival)
{
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    if (!report) {
        LogEvent(UnreadReportText(QStringLiteral("the module"), arrival.data.size()));
        return false;
    }
    emit reportArrived(*report);
    return true;
}

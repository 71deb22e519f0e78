#include "gateway/sending/modulelink.h"

#include "base/optionvalues.h"
#include "gateway/eventlog.h"
#include "sms/wiretext.h"

#include <QDateTime>

namespace {

// How long the send answer at the start of a report is: 1 for "1", 2 for "2" and its code,
// 0 when the report starts with none.
qsizetype AnswerLength(const QString &report)
{
    if (report.startsWith(u'1')) {
        return 1;
    }
    return report.startsWith(u'2') && report.size() >= 2 ? 2 : 0;
}

// Whether text is an incoming report whose length fields are two digits each and whose number
// and time are as long as they say: exactly then does building it again from its pieces give
// the same text.
bool IsWholeIncomingReport(const QString &text)
{
    const std::optional<DeviceReport> report = ParseDeviceReport(text);
    return report && report->Kind == ReportKind::IncomingMessage &&
           BuildIncomingReport(report->PhoneNumber, report->TimeText, report->MessageText) == text;
}

} // namespace

QStringList SplitDelivery(const QString &delivery)
{
    const qsizetype answer = AnswerLength(delivery);
    if (answer == 0 || !IsWholeIncomingReport(delivery.mid(answer))) {
        return {delivery};
    }
    return {delivery.left(answer), delivery.mid(answer)};
}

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
    bool carried = false;
    for (const QString &text : SplitDelivery(DecodeWireText(arrival.data))) {
        const std::optional<DeviceReport> report = ParseDeviceReport(text);
        if (!report) {
            LogEvent(UnreadReportText(QStringLiteral("the module"), arrival.data.size()));
            continue;
        }
        emit reportArrived(*report);
        carried = true;
    }
    return carried;
}

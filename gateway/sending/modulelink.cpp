#include "gateway/sending/modulelink.h"

#include "base/endpointtext.h"
#include "base/optionvalues.h"
#include "gateway/eventlog.h"
#include "sms/wiretext.h"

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

ModuleLink::ModuleLink(const QString &name, const LinkSettings &settings, const Clock &clock,
                       QObject *parent)
    : QObject(parent), m_name(name), m_clock(clock),
      m_link(settings, [this](const Arrival &arrival) { return read(arrival); }),
      m_changedAtMs(clock.nowMs()), m_repeated(clock)
{
    m_steady.setSingleShot(true);
    connect(&m_steady, &QTimer::timeout, this, &ModuleLink::provedGood);
    connect(&m_link, &KeptOpenLink::up, this, &ModuleLink::linkUp);
    connect(&m_link, &KeptOpenLink::down, this, [this] {
        m_changedAtMs = m_clock.nowMs();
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
        m_changedAtMs = m_clock.nowMs();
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
    m_changedAtMs = m_clock.nowMs();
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
    // Turned away, or lost again and again: the same line without end.
    m_repeated.note(turnedAway ? QStringLiteral("turned away") : QStringLiteral("link lost"),
                    m_name, line);
}

bool ModuleLink::read(const Arrival &arrival)
{
    bool carried = false;
    for (const QString &text : SplitDelivery(DecodeWireText(arrival.data))) {
        const std::optional<DeviceReport> report = ParseDeviceReport(text);
        // A report of no known kind is what a web server's or any other program's answer
        // reads as.
        if (!report || report->Kind == ReportKind::OtherReport) {
            notAModule(arrival);
            continue;
        }
        m_notAModule = false;
        if (m_steady.isActive()) {
            provedGood();
        }
        emit reportArrived(*report);
        carried = true;
    }
    return carried;
}

void ModuleLink::notAModule(const Arrival &arrival)
{
    m_notAModule = true;
    emit unreadable();
    m_repeated.note(QStringLiteral("no module"), m_name,
                    QStringLiteral("the peer at %1 does not answer like a module: it sent %2 bytes "
                                   "that are no report of a module (%3); is that the module's "
                                   "address?")
                        .arg(EndpointText(arrival.address, arrival.port))
                        .arg(arrival.data.size())
                        .arg(text()));
}

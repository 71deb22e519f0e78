#include "cli/listener.h"

#include "base/optionvalues.h"
#include "process/execrunner.h"

Listener::Listener(const ListenOptions &options, const Console &console, ExecRunner *runner,
                   QObject *parent)
    : QObject(parent), m_options(options), m_console(console), m_runner(runner),
      m_link(options.link, [this](const Arrival &arrival) { return show(arrival); })
{
    connect(&m_link, &KeptOpenLink::up, this, &Listener::linkUp);
    connect(&m_link, &KeptOpenLink::lost, this,
            [this](const QString &why, bool turnedAway, int delayMs) {
                m_console.err(QStringLiteral("%1 (%2)%3; connecting again in %4 s")
                                  .arg(why, LinkText(m_options.link),
                                       turnedAway ? OtherClientHint() : QString(),
                                       SecondsText(std::chrono::milliseconds(delayMs))));
            });
    connect(&m_link, &KeptOpenLink::failed, this, [this](const QString &errorText) {
        m_console.err(QStringLiteral("%1 (%2)").arg(errorText, LinkText(m_options.link)));
    });
}

bool Listener::start()
{
    QString error;
    if (!m_link.start(&error)) {
        m_console.err(error);
        return false;
    }
    return true;
}

void Listener::stop()
{
    m_link.stop();
}

void Listener::linkUp()
{
    if (m_options.link.udp) {
        m_console.err(QStringLiteral("listening on UDP port %1 for %2")
                          .arg(m_link.localPort())
                          .arg(m_options.link.host));
    } else {
        m_console.err(QStringLiteral("connected (%1)").arg(LinkText(m_options.link)));
    }
}

bool Listener::show(const Arrival &arrival)
{
    const std::optional<ArrivedReport> arrived = ReadArrivedReport(arrival, m_console);
    if (!arrived) {
        return false;
    }
    m_console.out(m_options.link.json ? ReportJson(*arrived) : ReportLine(*arrived));
    const DeviceReport &report = arrived->report;
    if (m_runner && report.Kind == ReportKind::IncomingMessage) {
        m_runner->enqueue({report.PhoneNumber, report.TimeText, report.MessageText});
    }
    return true;
}

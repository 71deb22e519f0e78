#include "cli/listener.h"

#include "base/optionvalues.h"
#include "cli/arrival.h"
#include "link/linkerror.h"
#include "process/execrunner.h"

Listener::Listener(const ListenOptions &options, const Console &console, ExecRunner *runner,
                   QObject *parent)
    : QObject(parent), m_options(options), m_console(console), m_runner(runner)
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &Listener::connectNow);
    connect(&m_winsock, &Winsock::ConnectEvent, this, &Listener::connected);
    connect(&m_winsock, &Winsock::DataArrival, this, &Listener::dataArrived);
    connect(&m_winsock, &Winsock::Error, this, [this](qint16 number, const QString &description) {
        errorRaised(BuildErrorLineText(number, description));
    });
    connect(&m_winsock, &Winsock::CloseEvent, this, [this] {
        connectionLost(
            QStringLiteral("the module ended the connection (%1)").arg(LinkText(m_options.link)) +
            (m_delay.wasSteady() ? QString() : OtherClientHint()));
    });
}

bool Listener::start()
{
    const LinkOptions &link = m_options.link;
    if (!link.udp) {
        connectNow();
        return true;
    }
    if (!OpenLink(m_winsock, link)) {
        m_console.err(m_winsock.lastErrorLineText() +
                      QStringLiteral(" (UDP local port %1)").arg(link.localPort));
        return false;
    }
    m_console.err(QStringLiteral("listening on UDP port %1 for %2")
                      .arg(m_winsock.LocalPort())
                      .arg(link.host));
    return true;
}

void Listener::stop()
{
    m_reconnect.stop();
    m_winsock.Close();
}

void Listener::connectNow()
{
    if (!OpenLink(m_winsock, m_options.link)) {
        errorRaised(m_winsock.lastErrorLineText());
    }
}

void Listener::connected()
{
    m_console.err(QStringLiteral("connected (%1)").arg(LinkText(m_options.link)));
    m_delay.connected();
}

void Listener::connectionLost(const QString &why)
{
    const int delayMs = m_delay.next();
    m_console.err(why + QStringLiteral("; connecting again in %1 s")
                            .arg(SecondsText(std::chrono::milliseconds(delayMs))));
    m_reconnect.start(delayMs);
}

// A bound UDP socket stays bound after an error, so only TCP connects again.
void Listener::errorRaised(const QString &errorText)
{
    const QString text = errorText + QStringLiteral(" (%1)").arg(LinkText(m_options.link));
    if (m_options.link.udp) {
        m_console.err(text);
        return;
    }
    connectionLost(text);
}

void Listener::dataArrived()
{
    const std::optional<ArrivedReport> arrived = TakeDelivery(m_winsock, m_console);
    if (!arrived) {
        return;
    }
    m_delay.heard();
    m_console.out(m_options.link.json ? ReportJson(*arrived) : ReportLine(*arrived));
    const DeviceReport &report = arrived->report;
    if (m_runner && report.Kind == ReportKind::IncomingMessage) {
        m_runner->enqueue({report.PhoneNumber, report.TimeText, report.MessageText});
    }
}

#include "cli/sender.h"

#include "base/optionvalues.h"
#include "cli/arrivedreport.h"
#include "link/linkerror.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

namespace {

// The window's error box text for error, with its usual description, and the English one.
QString ErrorLineText(LinkError error)
{
    return BuildErrorLineText(qint16(error), LinkErrorDescription(error));
}

} // namespace

Sender::Sender(const SendOptions &options, const QString &text, const Console &console,
               QObject *parent)
    : QObject(parent), m_options(options), m_text(text), m_console(console),
      m_retriesLeft(options.retries)
{
    // The waits the operator sets last at least that long: a coarse timer may end 5% early.
    for (QTimer *timer : {&m_lookupTimer, &m_answerTimer, &m_lateAnswerTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(m_options.timeout);
    }
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(BusyPauseMs);
    connect(&m_winsock, &Winsock::ConnectEvent, this, &Sender::sendCurrent);
    connect(&m_winsock, &Winsock::DataArrival, this, &Sender::dataArrived);
    connect(&m_winsock, &Winsock::Error, this, [this](qint16 number, const QString &description) {
        linkFailed(BuildErrorLineText(number, description));
    });
    connect(&m_winsock, &Winsock::CloseEvent, this, [this] {
        linkFailed(ErrorLineText(LinkError::ResetByPeer), m_heard ? QString() : OtherClientHint());
    });
    connect(&m_answerTimer, &QTimer::timeout, this, &Sender::answerTimedOut);
    connect(&m_lateAnswerTimer, &QTimer::timeout, this, [this] {
        m_console.err(
            QStringLiteral("%1: still no answer after a further %2 s; going on with the "
                           "next number")
                .arg(VisibleText(m_options.numbers[m_current]), SecondsText(m_options.timeout)));
        next();
    });
    connect(&m_retryTimer, &QTimer::timeout, this, &Sender::sendCurrent);
    connect(&m_lookup, &HostResolver::finished, this, &Sender::hostLookedUp);
    connect(&m_lookupTimer, &QTimer::timeout, this, [this] {
        m_console.err(
            QStringLiteral("the lookup of %1 gave no answer within %2 s; nothing was sent")
                .arg(VisibleText(m_options.link.host), SecondsText(m_options.timeout)));
        m_lookup.reset();
        linkFailed(ErrorLineText(LinkError::HostNotFound));
    });
}

// Over UDP a request for a host still being looked up would wait unsent, with nothing to
// tell it from a module that does not answer; the TCP connection has its own bound.
void Sender::start()
{
    if (!m_options.link.udp) {
        openLink();
        return;
    }
    m_lookup.resolve(m_options.link.host);
    if (m_lookup.status() == HostResolver::Status::Pending) {
        m_lookupTimer.start();
        return;
    }
    hostLookedUp();
}

// The endpoint looks the host up again and finds it in Qt's cache of lookups.
void Sender::hostLookedUp()
{
    m_lookupTimer.stop();
    if (m_lookup.status() == HostResolver::Status::Resolved) {
        openLink();
    } else {
        linkFailed(ErrorLineText(LinkError::HostNotFound));
    }
}

// Over TCP the first request goes out on the Connect event.
void Sender::openLink()
{
    m_winsock.setConnectTimeout(m_options.timeout);
    if (!OpenLink(m_winsock, m_options.link)) {
        failFromLastError();
        return;
    }
    if (m_options.link.udp) {
        sendCurrent();
    }
}

void Sender::sendCurrent()
{
    if (m_retriesLeft == m_options.retries) {
        m_elapsed.start();
    }
    const QString &number = m_options.numbers[m_current];
    if (!m_winsock.SendData(EncodeWireText(BuildSendRequest(number, m_text)))) {
        failFromLastError();
        return;
    }
    m_waiting = true;
    m_answerTimer.start();
}

void Sender::dataArrived()
{
    const std::optional<ArrivedReport> arrived =
        ReadArrivedReport(TakeArrival(m_winsock), m_console);
    if (!arrived || m_done) {
        return;
    }
    m_heard = true;
    const std::optional<SendOutcome> outcome = AnswerOutcome(arrived->report);
    if (!outcome) {
        m_console.out(m_options.link.json ? ReportJson(*arrived)
                                          : QStringLiteral("incoming ") + ReportLine(*arrived));
        return;
    }
    if (m_lateAnswerTimer.isActive()) {
        lateAnswered(*arrived);
        return;
    }
    if (!m_waiting) {
        m_console.err(QStringLiteral("%1 reported \"%2\" while no request was waiting; ignored")
                          .arg(EndpointText(arrived->address, arrived->port),
                               VisibleText(ReportLineText(arrived->report))));
        return;
    }
    answered(*arrived, *outcome);
}

void Sender::answered(const ArrivedReport &arrived, SendOutcome outcome)
{
    m_waiting = false;
    m_answerTimer.stop();
    const QString line = ReportLineText(arrived.report);
    if (outcome == SendOutcome::Busy && m_retriesLeft > 0) {
        --m_retriesLeft;
        m_console.err(QStringLiteral("%1: %2 (busy); retry %3 of %4 in %5 s")
                          .arg(VisibleText(m_options.numbers[m_current]), line)
                          .arg(m_options.retries - m_retriesLeft)
                          .arg(m_options.retries)
                          .arg(SecondsText(std::chrono::milliseconds(BusyPauseMs))));
        m_retryTimer.start();
        return;
    }
    SendResult result = resultForCurrent(outcome, line);
    result.address = arrived.address;
    result.port = arrived.port;
    record(result);
    next();
}

// The number's line says no answer at once; the next number waits for a late one.
void Sender::answerTimedOut()
{
    m_waiting = false;
    record(resultForCurrent(SendOutcome::NoAnswer,
                            QStringLiteral("no answer from the module within %1 s")
                                .arg(SecondsText(m_options.timeout))));
    if (m_current + 1 < m_options.numbers.size()) {
        m_lateAnswerTimer.start();
        return;
    }
    next();
}

void Sender::lateAnswered(const ArrivedReport &arrived)
{
    m_lateAnswerTimer.stop();
    m_console.err(QStringLiteral("%1: %2 came after --timeout, %3 s after the request; it is "
                                 "not taken for the next number")
                      .arg(VisibleText(m_options.numbers[m_current]),
                           VisibleText(ReportLineText(arrived.report)),
                           SecondsText(std::chrono::milliseconds(m_elapsed.elapsed()))));
    next();
}

// Every number not yet answered gets the error as its line; nothing more is sent.
void Sender::linkFailed(const QString &text, const QString &hint)
{
    if (m_done) {
        return;
    }
    m_console.err(text + QStringLiteral(" (%1)").arg(LinkText(m_options.link)) + hint);
    // A number whose answer timed out has its line already.
    if (m_lateAnswerTimer.isActive()) {
        ++m_current;
    }
    for (; m_current < m_options.numbers.size(); ++m_current) {
        record(resultForCurrent(SendOutcome::LinkFailed, text));
        // The numbers after it were never sent.
        m_elapsed.invalidate();
    }
    finish();
}

void Sender::failFromLastError()
{
    linkFailed(m_winsock.lastErrorLineText());
}

void Sender::record(const SendResult &result)
{
    m_console.out(m_options.link.json ? ResultJson(result) : ResultLine(result));
    m_exitStatus = qMax(m_exitStatus, ExitStatus(result.outcome));
}

void Sender::next()
{
    m_retriesLeft = m_options.retries;
    if (++m_current == m_options.numbers.size()) {
        finish();
        return;
    }
    sendCurrent();
}

// finished() goes out from the event loop, so that a failure inside start() cannot end
// the program before its event loop runs.
void Sender::finish()
{
    m_done = true;
    m_waiting = false;
    m_answerTimer.stop();
    m_lateAnswerTimer.stop();
    m_retryTimer.stop();
    m_winsock.Close();
    QMetaObject::invokeMethod(
        this, [this] { emit finished(m_exitStatus); }, Qt::QueuedConnection);
}

SendResult Sender::resultForCurrent(SendOutcome outcome, const QString &line) const
{
    SendResult result;
    result.number = m_options.numbers[m_current];
    result.outcome = outcome;
    result.line = line;
    result.address = m_options.link.host;
    result.port = m_options.link.port;
    result.elapsedMs = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    return result;
}

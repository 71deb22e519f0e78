/*
 * Measures how fast a receiver takes in the reports of a separate sender process, and how long its
 * event loop is held up meanwhile. exec starts the sender and runs a local event loop, on which
 * signals, timers and the receiver's two callbacks do the rest. The sender speaks on its standard
 * output; go and the delivery counts answer on its standard input, until finish closes it. The
 * loop is left only once finish has run and the sender is no longer running, and exec then works
 * out the figures.
 */
#include "bench/throughputrun.h"

#include "bench/reportmix.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"
#include "sms/wiretext.h"

#include <algorithm>
#include <ctime>

namespace {

// checkQuiet looks every 100 ms, so a run with losses ends about 1.0 to 1.1 s after the last
// arrival. The wait does not count in the result, which stops at the last delivery.
constexpr int QuietMilliseconds = 1000;
constexpr int RunDeadlineMilliseconds = 300000;
constexpr int SenderEndMilliseconds = 2000;
// At 8 bytes a gap this caps the list at 160 MB; turns beyond it still count towards the longest
// gap.
constexpr qsizetype MaxGapsKept = 20000000;
// Paced UDP keeps this many reports in flight, few enough that the kernel drops none.
constexpr int PacedUdpWindow = 128;

// The sender's own times are set against this clock in exec and checkQuiet, so they must come from
// the same system-wide clock.
qint64 MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString LineOf(const QByteArray &report)
{
    return (ReportLineText(ParseDeviceReport(DecodeWireText(report)).value_or(DeviceReport())) +
            CrLf);
}

} // namespace

GapMeter::GapMeter()
{
    // A 0 ms timer fires once per turn of the event loop, so the time between two firings is how
    // long other events held the loop.
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &GapMeter::turn);
}

void GapMeter::start()
{
    m_clock.start();
    m_last = 0;
    m_timer.start();
}

void GapMeter::turn()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 gap = now - m_last;
    m_last = now;
    m_longest = std::max(m_longest, gap);
    if (m_gaps.size() < MaxGapsKept)
        m_gaps.append(gap);
}

double GapMeter::percentileMilliseconds(double fraction) const
{
    if (m_gaps.isEmpty())
        return 0;
    QList<qint64> sorted = m_gaps;
    std::sort(sorted.begin(), sorted.end());
    // The index is rounded down: with 100 gaps and 0.999, 99 * 0.999 = 98.9 gives index 98, the
    // second longest.
    return sorted[qsizetype((sorted.size() - 1) * fraction)] / 1e6;
}

ThroughputRun::ThroughputRun(const RunConfig &config, Receiver &receiver,
                             const SenderPrograms &senders)
    : m_config(config), m_receiver(receiver), m_senders(senders),
      m_ackEvery(config.sender == RunConfig::Sender::PacedUdp ? PacedUdpWindow / 4 : 1)
{
    m_receiver.linked = [this] { go(); };
    m_receiver.delivered = [this] { delivered(); };
    m_quiet.setInterval(100);
    m_deadline.setSingleShot(true);
    m_endSender.setSingleShot(true);
    m_sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_sender, &QProcess::readyReadStandardOutput, this, &ThroughputRun::readSender);
    connect(&m_sender, &QProcess::finished, this, &ThroughputRun::senderEnded);
    connect(&m_quiet, &QTimer::timeout, this, &ThroughputRun::checkQuiet);
    // A program that fails to start never signals finished, so the run is ended here; a crash does
    // signal it and goes to senderEnded.
    connect(&m_sender, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish();
    });
    connect(&m_endSender, &QTimer::timeout, &m_sender, &QProcess::kill);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        finish();
    });
}

// A QProcess destroyed while its program runs ends it and reads what it still had to say,
// signalling readyReadStandardOutput from inside its destructor: by then the members declared
// after it are gone, so readSender must no longer be reached.
ThroughputRun::~ThroughputRun()
{
    m_sender.disconnect(this);
}

RunResult ThroughputRun::exec()
{
    startSender();
    m_deadline.start(RunDeadlineMilliseconds);
    m_loop.exec();

    RunResult result;
    result.handled = m_handled;
    // A time of 0 means that the sender's line never came; seconds then stays 0 instead of being
    // counted from the clock's origin.
    if (m_firstSend != 0 && m_lastDelivery > m_firstSend)
        result.seconds = (m_lastDelivery - m_firstSend) / 1e9;
    if (m_lastSend > m_firstSend && m_firstSend != 0)
        result.senderPerSecond = m_sentCount / ((m_lastSend - m_firstSend) / 1e9);
    result.timedOut = m_timedOut;
    result.lines = m_receiver.lineCount();
    // last() needs a list that is not empty, so count must be at least 1.
    result.lastLineRight = m_receiver.lastLine() == LineOf(ReportMix(m_config.count).last());
    result.longestGapMs = m_gaps.longestMilliseconds();
    result.gap999Ms = m_gaps.percentileMilliseconds(0.999);
    return result;
}

void ThroughputRun::startSender()
{
    const QString count = QString::number(m_config.count);
    switch (m_config.sender) {
    case RunConfig::Sender::LockStepTcp:
        m_sender.start(m_senders.paced, {QStringLiteral("tcp"), count, QStringLiteral("1")});
        break;
    case RunConfig::Sender::PacedUdp:
        m_sender.start(m_senders.paced,
                       {QStringLiteral("udp"), QString::number(m_receiver.bindUdp()), count,
                        QString::number(PacedUdpWindow)});
        break;
    case RunConfig::Sender::BurstUdp:
        m_sender.start(m_senders.burst, {QString::number(m_receiver.bindUdp()), count,
                                         QString::number(m_senders.burstSenders)});
        break;
    }
}

void ThroughputRun::readSender()
{
    m_senderOutput += m_sender.readAllStandardOutput();
    qsizetype end;
    // A read may end in the middle of a line; the unfinished rest stays in m_senderOutput until
    // its line break arrives.
    while ((end = m_senderOutput.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = m_senderOutput.left(end).trimmed().split(' ');
        m_senderOutput.remove(0, end + 1);
        const QByteArray &word = words.value(0);
        if (word == "listening") {
            m_receiver.connectTcp(quint16(words.value(1).toUInt()));
        } else if (word == "ready") {
            go();
        } else if (word == "first") {
            m_firstSend = words.value(1).toLongLong();
        } else if (word == "sent") {
            m_allSent = true;
            m_sentCount = words.value(1).toLongLong();
            m_lastSend = words.value(2).toLongLong();
        }
    }
}

// The sender has built its reports and the receiver is listening or connected.
void ThroughputRun::go()
{
    if (m_config.measureGaps)
        m_gaps.start();
    m_quiet.start();
    m_sender.write("go\n");
}

void ThroughputRun::delivered()
{
    ++m_handled;
    m_lastDelivery = MonotonicNanoseconds();
    // The count is a running total, not a difference. Paced UDP reports it every 128 / 4 = 32
    // deliveries, so the sender can go on before its window is used up; lock-step TCP reports each
    // one.
    if (m_config.sender != RunConfig::Sender::BurstUdp && m_handled % m_ackEvery == 0)
        m_sender.write(QByteArray::number(m_handled) + '\n');
    if (m_handled >= m_config.count)
        finish();
}

void ThroughputRun::checkQuiet()
{
    const qint64 quietSince = std::max(m_lastDelivery, m_lastSend);
    if (m_allSent && MonotonicNanoseconds() - quietSince > qint64(QuietMilliseconds) * 1000000)
        finish();
}

void ThroughputRun::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_quiet.stop();
    m_deadline.stop();
    m_gaps.stop();
    // The callbacks capture this while the receiver belongs to the caller, so late deliveries must
    // no longer reach the run.
    m_receiver.linked = [] {};
    m_receiver.delivered = [] {};
    // A sender that has read its standard input to the end stops.
    m_sender.closeWriteChannel();
    if (m_sender.state() == QProcess::NotRunning)
        m_loop.quit();
    else
        m_endSender.start(SenderEndMilliseconds);
}

void ThroughputRun::senderEnded()
{
    m_endSender.stop();
    // A sender that ends before finish does not end the run, since its last reports may still be
    // waiting in the receiver's socket.
    if (m_finished)
        m_loop.quit();
}

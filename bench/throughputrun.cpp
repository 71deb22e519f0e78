#include "bench/throughputrun.h"

#include "bench/reportmix.h"
#include "sms/devicereport.h"
#include "sms/wiretext.h"

#include <algorithm>

namespace {

constexpr int QuietMilliseconds = 1000;
constexpr int RunDeadlineMilliseconds = 300000;
constexpr qsizetype MaxGapsKept = 20000000;

QString LineOf(const QByteArray &report)
{
    return FormatReportLine(ParseDeviceReport(DecodeWireText(report)).value_or(DeviceReport()));
}

} // namespace

GapMeter::GapMeter()
{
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
    return sorted[qsizetype((sorted.size() - 1) * fraction)] / 1e6;
}

ThroughputRun::ThroughputRun(const RunConfig &config, Receiver &receiver, const QString &senderPath)
    : m_config(config), m_receiver(receiver), m_senderPath(senderPath),
      m_ackEvery(std::max(1, config.senderWindow / 4))
{
    m_receiver.linked = [this] { linked(); };
    m_receiver.delivered = [this] { delivered(); };
    m_quiet.setInterval(100);
    m_deadline.setSingleShot(true);
    connect(&m_sender, &QProcess::readyReadStandardOutput, this, &ThroughputRun::readSender);
    connect(&m_quiet, &QTimer::timeout, this, &ThroughputRun::checkQuiet);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        finish();
    });
}

RunResult ThroughputRun::exec()
{
    const QString count = QString::number(m_config.count);
    const QString window = QString::number(m_config.senderWindow);
    m_sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (m_config.tcp) {
        m_sender.start(m_senderPath, {QStringLiteral("tcp"), count, window});
    } else {
        const QString port = QString::number(m_receiver.bindUdp());
        connect(&m_sender, &QProcess::started, this, &ThroughputRun::linked);
        m_sender.start(m_senderPath, {QStringLiteral("udp"), port, count, window});
    }
    m_deadline.start(RunDeadlineMilliseconds);
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();

    RunResult result;
    result.handled = m_handled;
    result.seconds = m_lastDelivery / 1e9;
    result.timedOut = m_timedOut;
    result.lines = m_receiver.lineCount();
    result.lastLineRight = m_receiver.lastLine() == LineOf(ReportMix(m_config.count).last());
    result.longestGapMs = m_gaps.longestMilliseconds();
    result.gap999Ms = m_gaps.percentileMilliseconds(0.999);
    m_sender.closeWriteChannel();
    return result;
}

void ThroughputRun::readSender()
{
    m_senderOutput += m_sender.readAllStandardOutput();
    qsizetype end;
    while ((end = m_senderOutput.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = m_senderOutput.left(end).trimmed().split(' ');
        m_senderOutput.remove(0, end + 1);
        if (words.value(0) == "listening")
            m_receiver.connectTcp(quint16(words.value(1).toUInt()));
        else if (words.value(0) == "sent")
            m_allSent = true;
    }
}

void ThroughputRun::linked()
{
    if (m_config.measureGaps)
        m_gaps.start();
    m_clock.start();
    m_quiet.start();
    m_sender.write("go\n");
}

void ThroughputRun::delivered()
{
    ++m_handled;
    m_lastDelivery = m_clock.nsecsElapsed();
    if (m_handled % m_ackEvery == 0)
        m_sender.write(QByteArray::number(m_handled) + '\n');
    if (m_handled >= m_config.count)
        finish();
}

void ThroughputRun::checkQuiet()
{
    if (m_allSent && m_clock.nsecsElapsed() - m_lastDelivery > qint64(QuietMilliseconds) * 1000000)
        finish();
}

void ThroughputRun::finish()
{
    m_quiet.stop();
    m_deadline.stop();
    m_gaps.stop();
    m_receiver.delivered = [] {};
    if (m_loop)
        m_loop->quit();
}

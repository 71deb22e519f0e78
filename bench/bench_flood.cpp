// Resident memory of the window under a flood of large datagrams from the module's address
// that add no log line: a FrmMain in a process of its own (bench_window) and bench_burst
// --flood sending to it for SECONDS. The window's VmRSS is read from /proc every 50 ms; past
// CAP_MIB the window and the flood are ended, so that a window that keeps every datagram
// cannot take the machine's memory. Prints a Markdown table, one row a round.
//
// Usage: bench_flood WINDOW_PROGRAM BURST_PROGRAM SECONDS BYTES CAP_MIB ROUNDS

#include "bench/stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int SampleMilliseconds = 50;
constexpr int SettleMilliseconds = 500;
constexpr int AfterMilliseconds = 1000;
constexpr int RoundDeadlineSlackMilliseconds = 20000;

double RssMebibytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

struct FloodResult
{
    double before = -1;
    double peak = -1;
    double atEnd = -1;
    double after = -1;
    qint64 sent = 0;
    double seconds = 0;
    // Seconds into the flood when the cap was passed; -1 if it never was.
    double cappedAt = -1;
    // The window ended by itself before the round was over.
    bool windowDied = false;
};

// One round: start the window, let it settle, flood it, watch its memory, end both.
class FloodRound : public QObject
{
public:
    FloodRound(const QStringList &programs, int seconds, int bytes, double capMebibytes)
        : m_programs(programs), m_seconds(seconds), m_bytes(bytes), m_cap(capMebibytes)
    {
        for (QProcess *process : {&m_window, &m_flood})
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_window, &QProcess::readyReadStandardOutput, this, &FloodRound::windowSaid);
        connect(&m_flood, &QProcess::readyReadStandardOutput, this, &FloodRound::floodSaid);
        connect(&m_window, &QProcess::finished, this, &FloodRound::processEnded);
        connect(&m_flood, &QProcess::finished, this, &FloodRound::processEnded);
        connect(&m_sampler, &QTimer::timeout, this, &FloodRound::sample);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &FloodRound::stop);
    }

    // A QProcess destroyed while its program runs signals what it still reads from inside
    // its destructor, when the members declared after it are gone.
    ~FloodRound() override
    {
        m_window.disconnect(this);
        m_flood.disconnect(this);
    }

    FloodResult exec()
    {
        m_window.start(m_programs[0], {});
        m_deadline.start(m_seconds * 1000 + RoundDeadlineSlackMilliseconds);
        m_loop.exec();
        return m_result;
    }

private:
    void windowSaid()
    {
        const QList<QByteArray> words = m_window.readAllStandardOutput().trimmed().split(' ');
        if (words.value(0) != "bound")
            return;
        const QString port = QString::number(words.value(1).toInt());
        QTimer::singleShot(SettleMilliseconds, this, [this, port] {
            m_result.before = RssMebibytes(m_window.processId());
            m_flood.start(m_programs[1], {QStringLiteral("--flood"), port,
                                          QString::number(m_seconds), QString::number(m_bytes)});
        });
    }

    void floodSaid()
    {
        m_floodOutput += m_flood.readAllStandardOutput();
        qsizetype end;
        while ((end = m_floodOutput.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = m_floodOutput.left(end).trimmed().split(' ');
            m_floodOutput.remove(0, end + 1);
            if (words.value(0) == "ready") {
                m_flood.write("go\n");
            } else if (words.value(0) == "first") {
                m_clock.start();
                m_sampler.start(SampleMilliseconds);
            } else if (words.value(0) == "sent") {
                m_result.sent = words.value(1).toLongLong();
                m_result.seconds = m_clock.elapsed() / 1e3;
                m_result.atEnd = RssMebibytes(m_window.processId());
                QTimer::singleShot(AfterMilliseconds, this, [this] {
                    m_result.after = RssMebibytes(m_window.processId());
                    stop();
                });
            }
        }
    }

    void sample()
    {
        const double rss = RssMebibytes(m_window.processId());
        m_result.peak = std::max(m_result.peak, rss);
        if (rss > m_cap && m_result.cappedAt < 0) {
            m_result.cappedAt = m_clock.elapsed() / 1e3;
            stop();
        }
    }

    void stop()
    {
        m_stopping = true;
        m_sampler.stop();
        m_deadline.stop();
        m_flood.kill();
        if (m_result.cappedAt >= 0)
            m_window.kill();
        else
            m_window.closeWriteChannel();
        processEnded();
    }

    void processEnded()
    {
        if (!m_stopping && m_window.state() == QProcess::NotRunning) {
            m_result.windowDied = true;
            stop();
            return;
        }
        if (m_window.state() == QProcess::NotRunning && m_flood.state() == QProcess::NotRunning)
            m_loop.quit();
    }

    QStringList m_programs;
    int m_seconds;
    int m_bytes;
    double m_cap;
    QProcess m_window;
    QProcess m_flood;
    QByteArray m_floodOutput;
    QTimer m_sampler;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    QEventLoop m_loop;
    FloodResult m_result;
    bool m_stopping = false;
};

QString Mebibytes(double value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: bench_flood WINDOW_PROGRAM BURST_PROGRAM SECONDS BYTES "
                             "CAP_MIB ROUNDS\n");
        return 2;
    }
    const int seconds = std::clamp(args[3].toInt(), 1, 600);
    const int bytes = std::clamp(args[4].toInt(), 8, 65507);
    const double cap = std::clamp(args[5].toDouble(), 64.0, 16384.0);
    const int rounds = std::clamp(args[6].toInt(), 1, 20);

    std::printf("| round | datagrams sent | datagrams/s | RSS before, MiB | peak | at the "
                "flood's end | 1 s later | cap of %.0f MiB passed |\n",
                cap);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    QList<double> atEnd;
    for (int round = 0; round < rounds; ++round) {
        FloodRound flood({args[1], args[2]}, seconds, bytes, cap);
        const FloodResult r = flood.exec();
        QString capped = QStringLiteral("no");
        if (r.cappedAt >= 0)
            capped = QStringLiteral("after %1 s; flood stopped").arg(r.cappedAt, 0, 'f', 1);
        else if (r.windowDied)
            capped = QStringLiteral("no, but the window ended during the flood");
        const bool counted = r.seconds > 0;
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %s |\n", round + 1,
                    counted ? qPrintable(QString::number(r.sent)) : "-",
                    counted ? qPrintable(QString::number(r.sent / r.seconds, 'f', 0)) : "-",
                    qPrintable(Mebibytes(r.before)), qPrintable(Mebibytes(r.peak)),
                    qPrintable(Mebibytes(r.atEnd)), qPrintable(Mebibytes(r.after)),
                    qPrintable(capped));
        std::fflush(stdout);
        if (r.atEnd >= 0)
            atEnd.append(r.atEnd);
    }
    std::printf("\n- Resident memory at the end of a %d s flood of %d-byte datagrams: %s MiB, "
                "median (min-max) of %lld rounds that reached the end\n",
                seconds, bytes, qPrintable(Spread(atEnd, 1)), static_cast<long long>(atEnd.size()));
    return 0;
}

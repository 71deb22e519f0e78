// Start-up time (process start to the first window painted) and peak resident memory of the
// program against yardstick Qt Widgets programs, launched in rounds (each program once a
// round, the order turning from round to round) so that all see the same machine load.
// The programs run on the platform that QT_QPA_PLATFORM names in this program's environment.
// Prints a Markdown table, then for every yardstick the program's ratios to it, taken round
// by round, as median (min-max).
//
// Usage: bench_startup PROBE.so RUNS YARDSTICK [YARDSTICK ...] PROGRAM

#include "bench/stats.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int RunDeadlineMilliseconds = 20000;

qint64 MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One round's figures of one program; a failed run has none.
struct Sample
{
    bool ok = false;
    double milliseconds = 0;
    double peakKilobytes = 0;
};

// Launches the programs one after the other, round by round, each run bounded in time.
class StartupBench : public QObject
{
public:
    StartupBench(const QString &probe, const QStringList &programs, int rounds)
        : m_programs(programs), m_rounds(rounds), m_samples(rounds, QList<Sample>(programs.size()))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), probe);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_deadline.setSingleShot(true);
        connect(&m_process, &QProcess::finished, this, &StartupBench::runFinished);
        connect(&m_process, &QProcess::errorOccurred, this, &StartupBench::runFailed);
        connect(&m_deadline, &QTimer::timeout, &m_process, &QProcess::kill);
    }

    void start() { startRun(); }
    // samples()[round][program]
    const QList<QList<Sample>> &samples() const { return m_samples; }

private:
    void startRun()
    {
        if (m_round == m_rounds) {
            QCoreApplication::quit();
            return;
        }
        m_current = int((m_round + m_launch) % m_programs.size());
        m_deadline.start(RunDeadlineMilliseconds);
        m_startedAt = MonotonicNanoseconds();
        m_process.start(m_programs[m_current], {});
    }

    void record(const Sample &sample)
    {
        m_deadline.stop();
        m_samples[m_round][m_current] = sample;
        if (++m_launch == m_programs.size()) {
            m_launch = 0;
            ++m_round;
        }
        QTimer::singleShot(0, this, &StartupBench::startRun);
    }

    void runFinished()
    {
        const QList<QByteArray> words = m_process.readAllStandardOutput().trimmed().split(' ');
        Sample sample;
        if (words.size() == 3 && words[0] == "shown") {
            sample.ok = true;
            sample.milliseconds = (words[1].toLongLong() - m_startedAt) / 1e6;
            sample.peakKilobytes = words[2].toDouble();
        }
        record(sample);
    }

    void runFailed(QProcess::ProcessError error)
    {
        if (error == QProcess::FailedToStart)
            record({});
    }

    QStringList m_programs;
    int m_rounds;
    int m_round = 0;
    int m_launch = 0;
    QList<QList<Sample>> m_samples;
    int m_current = 0;
    qint64 m_startedAt = 0;
    QProcess m_process;
    QTimer m_deadline;
};

QString Name(const QString &path)
{
    return QFileInfo(path).fileName();
}

void PrintTable(const QStringList &programs, const QList<QList<Sample>> &rounds)
{
    std::printf("| program | runs | start to painted, median ms (min-max) | peak RSS, median MiB "
                "(min-max) |\n");
    std::printf("|---|---|---|---|\n");
    for (int p = 0; p < programs.size(); ++p) {
        QList<double> times;
        QList<double> memory;
        int failed = 0;
        for (const QList<Sample> &round : rounds) {
            if (!round.value(p).ok) {
                ++failed;
                continue;
            }
            times.append(round[p].milliseconds);
            memory.append(round[p].peakKilobytes / 1024);
        }
        std::printf("| %s | %lld (%d failed) | %s | %s |\n", qPrintable(Name(programs[p])),
                    static_cast<long long>(times.size()), failed, qPrintable(Spread(times, 1)),
                    qPrintable(Spread(memory, 1)));
    }
    std::printf("\n");
    const qsizetype program = programs.size() - 1;
    for (int p = 0; p < program; ++p) {
        QList<double> time;
        QList<double> memory;
        for (const QList<Sample> &round : rounds) {
            if (!round.value(p).ok || !round.value(program).ok)
                continue;
            time.append(round[program].milliseconds / round[p].milliseconds);
            memory.append(round[program].peakKilobytes / round[p].peakKilobytes);
        }
        std::printf("- %s / %s, paired by round (%lld pairs): time %sx, peak memory %sx\n",
                    qPrintable(Name(programs.last())), qPrintable(Name(programs[p])),
                    static_cast<long long>(time.size()), qPrintable(Spread(time, 2)),
                    qPrintable(Spread(memory, 2)));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr,
                     "usage: bench_startup PROBE.so RUNS YARDSTICK [YARDSTICK ...] PROGRAM\n");
        return 2;
    }
    const int rounds = std::clamp(args[2].toInt(), 1, 500);
    const QStringList programs = args.mid(3);
    StartupBench bench(args[1], programs, rounds);
    QTimer::singleShot(0, &bench, &StartupBench::start);
    app.exec();
    PrintTable(programs, bench.samples());
    return 0;
}

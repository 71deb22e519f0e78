// Start-up time (process start to the first window exposed and painted) and peak resident
// memory of the program against a minimal Qt Widgets program, launched in turn so that
// all see the same machine load. Prints a Markdown table. The ratios are of the last
// program to the first; any programs between are shown for comparison.
//
// Usage: bench_startup PROBE.so RUNS BASELINE [OTHER ...] PROGRAM

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Samples
{
    QList<double> milliseconds;
    QList<double> peakKilobytes;
    int failures = 0;
};

double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Minimum(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Launches the programs one after the other, alternating, each run bounded in time.
class StartupBench : public QObject
{
public:
    StartupBench(const QString &probe, const QStringList &programs, int runs)
        : m_programs(programs), m_samples(programs.size()), m_runsLeft(runs * programs.size())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), probe);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_deadline.setSingleShot(true);
        connect(&m_process, &QProcess::finished, this, &StartupBench::runFinished);
        connect(&m_process, &QProcess::errorOccurred, this, &StartupBench::runFailed);
        connect(&m_deadline, &QTimer::timeout, &m_process, &QProcess::kill);
    }

    void start() { startRun(); }
    const QList<Samples> &samples() const { return m_samples; }

private:
    void startRun()
    {
        if (m_runsLeft == 0) {
            QCoreApplication::quit();
            return;
        }
        m_current = m_runsLeft-- % m_programs.size();
        m_deadline.start(20000);
        m_startedAt = MonotonicNanoseconds();
        m_process.start(m_programs[m_current], {});
    }

    void runFinished()
    {
        m_deadline.stop();
        const QList<QByteArray> words = m_process.readAllStandardOutput().trimmed().split(' ');
        Samples &samples = m_samples[m_current];
        if (words.size() == 3 && words[0] == "shown") {
            samples.milliseconds.append((words[1].toLongLong() - m_startedAt) / 1e6);
            samples.peakKilobytes.append(words[2].toDouble());
        } else {
            ++samples.failures;
        }
        QTimer::singleShot(0, this, &StartupBench::startRun);
    }

    void runFailed(QProcess::ProcessError error)
    {
        if (error != QProcess::FailedToStart)
            return;
        m_deadline.stop();
        ++m_samples[m_current].failures;
        QTimer::singleShot(0, this, &StartupBench::startRun);
    }

    QStringList m_programs;
    QList<Samples> m_samples;
    int m_runsLeft;
    int m_current = 0;
    qint64 m_startedAt = 0;
    QProcess m_process;
    QTimer m_deadline;
};

void PrintTable(const QStringList &programs, const QList<Samples> &samples)
{
    std::printf("| program | runs | start to shown, median ms | min ms | peak RSS, median MiB |\n");
    std::printf("|---|---|---|---|---|\n");
    for (int i = 0; i < programs.size(); ++i) {
        const Samples &s = samples[i];
        std::printf("| %s | %lld (%d failed) | %.1f | %.1f | %.1f |\n",
                    qPrintable(QFileInfo(programs[i]).fileName()),
                    static_cast<long long>(s.milliseconds.size()), s.failures,
                    Median(s.milliseconds), Minimum(s.milliseconds),
                    Median(s.peakKilobytes) / 1024);
    }
    const Samples &program = samples.last();
    std::printf("\n");
    for (int i = 0; i + 1 < programs.size(); ++i) {
        const double time = Median(program.milliseconds) / Median(samples[i].milliseconds);
        const double memory = Median(program.peakKilobytes) / Median(samples[i].peakKilobytes);
        std::printf("- %s / %s: time %.2fx, peak memory %.2fx%s\n",
                    qPrintable(QFileInfo(programs.last()).fileName()),
                    qPrintable(QFileInfo(programs[i]).fileName()), time, memory,
                    i == 0 ? " (targets <= 1.2x and <= 1.3x)" : "");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: bench_startup PROBE.so RUNS BASELINE [OTHER ...] PROGRAM\n");
        return 2;
    }
    const int runs = std::clamp(args[2].toInt(), 1, 500);
    const QStringList programs = args.mid(3);
    StartupBench bench(args[1], programs, runs);
    QTimer::singleShot(0, &bench, &StartupBench::start);
    app.exec();
    PrintTable(programs, bench.samples());
    return 0;
}

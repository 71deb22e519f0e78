// telvor send from start to exit, one message to telvor-sim on 127.0.0.1 over TCP and over
// UDP, and its peak resident memory, against telvor --version (the same program starting
// and ending without any link) as the yardstick. The three kinds of run alternate so that
// all see the same machine load. Prints a Markdown table and the ratios of the medians.
//
// Usage: bench_cli EXITPROBE.so RUNS TELVOR TELVOR-SIM

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The simulator leaves 100 ms between two reports, whoever they go to, and must have seen
// the previous TCP client go before it takes the next; a pause between runs keeps both out
// of the figures.
constexpr int PauseMs = 150;
constexpr int DeadlineMs = 20000;

struct Samples
{
    QString name;
    QStringList arguments;
    QList<double> milliseconds;
    QList<double> peakKilobytes;
    int failures = 0;
};

QStringList Words(const char *words)
{
    return QString::fromUtf8(words).split(u' ');
}

Samples Kind(const QString &name, const QStringList &arguments)
{
    Samples samples;
    samples.name = name;
    samples.arguments = arguments;
    return samples;
}

double Median(QList<double> values)
{
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Minimum(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

class CliBench : public QObject
{
public:
    CliBench(const QString &probe, const QString &telvor, const QString &simulator, int runs)
        : m_telvor(telvor), m_runsLeft(runs * 3)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), probe);
        m_run.setProcessEnvironment(environment);
        m_deadline.setSingleShot(true);
        connect(&m_run, &QProcess::finished, this, &CliBench::runFinished);
        connect(&m_run, &QProcess::errorOccurred, this, &CliBench::runFailed);
        connect(&m_deadline, &QTimer::timeout, &m_run, &QProcess::kill);
        // Its transcript is read and dropped so that the pipe never fills; its errors kept.
        connect(&m_simulator, &QProcess::readyReadStandardOutput, this, &CliBench::readSimulator);
        connect(&m_simulator, &QProcess::readyReadStandardError, this,
                [this] { std::fputs(m_simulator.readAllStandardError().constData(), stderr); });
        connect(&m_simulator, &QProcess::finished, this, [] { QCoreApplication::quit(); });
        m_simulator.start(simulator, Words("--tcp-port 0 --udp-port 0"));
    }

    const QList<Samples> &samples() const { return m_samples; }

private:
    void readSimulator()
    {
        const QByteArray output = m_simulator.readAllStandardOutput();
        if (!m_samples.isEmpty()) {
            return;
        }
        static const QRegularExpression ports(
            QStringLiteral("listening on TCP \\S+:(\\d+) and UDP \\S+:(\\d+)"));
        const QRegularExpressionMatch match = ports.match(QString::fromUtf8(output));
        if (!match.hasMatch()) {
            std::fprintf(stderr, "bench_cli: the simulator did not name its ports\n");
            QCoreApplication::exit(1);
            return;
        }
        const QStringList send = Words("send --host 127.0.0.1 --text 你好 13800138000");
        m_samples = {
            Kind(QStringLiteral("telvor --version"), Words("--version")),
            Kind(QStringLiteral("telvor send, TCP, one message"),
                 send + Words("--port") + QStringList{match.captured(1)}),
            Kind(QStringLiteral("telvor send, UDP, one message"),
                 send + Words("--udp --port") + QStringList{match.captured(2)}),
        };
        startRun();
    }

    void startRun()
    {
        // Told to quit, the simulator ends, and with it the benchmark.
        if (m_runsLeft == 0) {
            m_simulator.write("quit\n");
            return;
        }
        m_current = m_runsLeft-- % m_samples.size();
        m_deadline.start(DeadlineMs);
        m_clock.start();
        m_run.start(m_telvor, m_samples[m_current].arguments);
    }

    void runFinished(int exitCode, QProcess::ExitStatus status)
    {
        const double milliseconds = m_clock.nsecsElapsed() / 1e6;
        m_deadline.stop();
        m_run.readAllStandardOutput();
        Samples &samples = m_samples[m_current];
        double peak = -1;
        for (const QByteArray &line : m_run.readAllStandardError().split('\n')) {
            if (line.startsWith("exitprobe peak ")) {
                peak = line.mid(15).toDouble();
            } else if (!line.isEmpty()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(samples.name), line.constData());
            }
        }
        if (status == QProcess::NormalExit && exitCode == 0 && peak > 0) {
            samples.milliseconds.append(milliseconds);
            samples.peakKilobytes.append(peak);
        } else {
            ++samples.failures;
        }
        QTimer::singleShot(PauseMs, this, &CliBench::startRun);
    }

    void runFailed(QProcess::ProcessError error)
    {
        if (error != QProcess::FailedToStart) {
            return;
        }
        m_deadline.stop();
        ++m_samples[m_current].failures;
        QTimer::singleShot(PauseMs, this, &CliBench::startRun);
    }

    QString m_telvor;
    QList<Samples> m_samples;
    int m_runsLeft;
    int m_current = 0;
    QElapsedTimer m_clock;
    QProcess m_simulator;
    QProcess m_run;
    QTimer m_deadline;
};

void PrintTable(const QList<Samples> &samples)
{
    std::printf("| run | runs | start to exit, median ms | min ms | peak RSS, median MiB |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Samples &s : samples) {
        std::printf("| %s | %lld (%d failed) | %.1f | %.1f | %.1f |\n", qPrintable(s.name),
                    static_cast<long long>(s.milliseconds.size()), s.failures,
                    Median(s.milliseconds), Minimum(s.milliseconds),
                    Median(s.peakKilobytes) / 1024);
    }
    std::printf("\n");
    const Samples &yardstick = samples.first();
    for (qsizetype i = 1; i < samples.size(); ++i) {
        std::printf("- %s / %s: time %.2fx, peak memory %.2fx\n", qPrintable(samples[i].name),
                    qPrintable(yardstick.name),
                    Median(samples[i].milliseconds) / Median(yardstick.milliseconds),
                    Median(samples[i].peakKilobytes) / Median(yardstick.peakKilobytes));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_cli EXITPROBE.so RUNS TELVOR TELVOR-SIM\n");
        return 2;
    }
    const int runs = std::clamp(args[2].toInt(), 5, 500);
    CliBench bench(args[1], args[3], args[4], runs);
    const int status = app.exec();
    if (status != 0) {
        return status;
    }
    PrintTable(bench.samples());
    return 0;
}

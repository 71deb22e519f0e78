// Report throughput end to end and responsiveness under a burst: the report mix over UDP
// and TCP from a sender process on loopback into a real FrmMain, against a bare receiver
// (receive, decode, parse, format; no window) in the same run. Prints Markdown tables.
//
// Usage: bench_throughput SENDER [COUNT [ROUNDS]]

#include "bench/receivers.h"
#include "bench/throughputrun.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Measured
{
    RunConfig config;
    bool window = false;
    RunResult result;
};

Measured Run(const RunConfig &config, bool window, const QString &sender)
{
    std::unique_ptr<Receiver> receiver;
    if (window)
        receiver = std::make_unique<WindowReceiver>();
    else
        receiver = std::make_unique<BareReceiver>();
    ThroughputRun run(config, *receiver, sender);
    return {config, window, run.exec()};
}

void PrintRow(const Measured &m)
{
    const RunResult &r = m.result;
    std::printf("| %s | %s | %d | %d | %d | %s | %.2f | %.0f | %.1f | %.1f |\n",
                qPrintable(m.config.name), m.window ? "FrmMain" : "bare", m.config.count, r.handled,
                m.config.count - r.handled, r.lastLineRight ? "yes" : "NO", r.seconds,
                r.seconds > 0 ? r.handled / r.seconds : 0.0, r.longestGapMs, r.gap999Ms);
}

double FastestSeconds(const QList<Measured> &runs, const QString &name, bool window)
{
    double best = 0;
    for (const Measured &m : runs) {
        if (m.config.name == name && m.window == window && m.result.handled == m.config.count)
            best = best == 0 ? m.result.seconds : std::min(best, m.result.seconds);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_throughput SENDER [COUNT [ROUNDS]]\n");
        return 2;
    }
    const QString sender = args[1];
    const int count = args.size() > 2 ? std::clamp(args[2].toInt(), 1, 10000000) : 100000;
    const int rounds = args.size() > 3 ? std::clamp(args[3].toInt(), 1, 10) : 2;

    const RunConfig udp{QStringLiteral("UDP, paced"), false, count, 128, false};
    const RunConfig tcp{QStringLiteral("TCP, one report per write, lock-step"), true, count, 1,
                        false};
    QList<Measured> runs;
    for (int round = 0; round < rounds; ++round) {
        for (const RunConfig &config : {udp, tcp}) {
            runs.append(Run(config, false, sender));
            runs.append(Run(config, true, sender));
        }
    }
    RunConfig pacedGaps = udp;
    pacedGaps.name = QStringLiteral("UDP, paced, 0 ms timer running");
    pacedGaps.measureGaps = true;
    RunConfig burstGaps{QStringLiteral("UDP, unpaced burst, 0 ms timer running"), false, count,
                        count, true};
    RunConfig tcpGaps = tcp;
    tcpGaps.name = QStringLiteral("TCP, lock-step, 0 ms timer running");
    tcpGaps.measureGaps = true;
    for (const RunConfig &config : {pacedGaps, burstGaps, tcpGaps})
        runs.append(Run(config, true, sender));

    std::printf("| run | receiver | sent | handled | lost | last line right | seconds | "
                "reports/s | longest loop gap ms | 99.9%% gap ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Measured &m : runs)
        PrintRow(m);
    std::printf("\n");
    for (const RunConfig &config : {udp, tcp}) {
        const double bare = FastestSeconds(runs, config.name, false);
        const double window = FastestSeconds(runs, config.name, true);
        std::printf("- %s: FrmMain / bare receiver = %.2fx (fastest complete run of each; "
                    "target <= 3x)\n",
                    qPrintable(config.name), bare > 0 ? window / bare : 0.0);
    }
    return 0;
}

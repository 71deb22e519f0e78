// Report throughput end to end and responsiveness under a burst: the report mix over UDP
// and TCP from a sender process on loopback into a real FrmMain, against a bare receiver
// (receive, decode, parse, format; no window). The two run in pairs, one after the other,
// the order turning from round to round, and every ratio is taken within its pair, so that
// a change in the machine's speed between rounds cancels out. Prints Markdown tables.
//
// Usage: bench_throughput pairs SENDER UDP_COUNT TCP_COUNT ROUNDS
//            paced UDP and lock-step TCP in pairs, then each once into FrmMain with a
//            0 ms timer measuring the gaps between turns of the event loop
//        bench_throughput burst BURST_SENDER COUNT ROUNDS SENDERS
//            unpaced UDP bursts from SENDERS processes at once, faster than the receivers,
//            in pairs, both receivers with the 0 ms timer

#include "bench/receivers.h"
#include "bench/stats.h"
#include "bench/throughputrun.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <thread>

namespace {

struct Measured
{
    int round = 0;
    RunConfig config;
    bool window = false;
    int receiveBuffer = 0;
    RunResult result;

    bool complete() const { return result.handled == config.count && result.seconds > 0; }
    double perSecond() const { return result.seconds > 0 ? result.handled / result.seconds : 0; }
};

// Whether this process (and so the sender it starts) runs on a few CPUs only, as taskset
// leaves it, or wherever the system puts it: the lock-step figures depend on it.
QString Placement()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return QStringLiteral("placement unknown");
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.append(QString::number(cpu));
    }
    if (cpus.size() >= int(std::thread::hardware_concurrency()))
        return QStringLiteral("not pinned, %1 CPUs").arg(cpus.size());
    return QStringLiteral("pinned to CPUs %1").arg(cpus.join(u','));
}

Measured Run(int round, const RunConfig &config, bool window, const SenderPrograms &senders)
{
    std::unique_ptr<Receiver> receiver;
    if (window)
        receiver = std::make_unique<WindowReceiver>();
    else
        receiver = std::make_unique<BareReceiver>();
    ThroughputRun run(config, *receiver, senders);
    Measured measured{round, config, window, 0, run.exec()};
    measured.receiveBuffer = receiver->receiveBufferBytes();
    return measured;
}

// Both receivers once, bare first in even rounds and FrmMain first in odd ones.
void RunPair(int round, const RunConfig &config, const SenderPrograms &senders,
             QList<Measured> &runs)
{
    for (const bool window : {round % 2 == 1, round % 2 == 0})
        runs.append(Run(round, config, window, senders));
}

const char *ReceiverName(const Measured &m)
{
    return m.window ? "FrmMain" : "bare";
}

// The values of one figure for each round's run of one receiver.
template <typename Figure>
QList<double> Values(const QList<Measured> &runs, const QString &name, bool window, Figure figure)
{
    QList<double> values;
    for (const Measured &m : runs) {
        if (m.config.name == name && m.window == window)
            values.append(figure(m));
    }
    return values;
}

// FrmMain's time over the bare receiver's, within each round where both handled every report.
QList<double> PairedRatios(const QList<Measured> &runs, const QString &name)
{
    QList<double> ratios;
    for (const Measured &window : runs) {
        if (window.config.name != name || !window.window || !window.complete())
            continue;
        for (const Measured &bare : runs) {
            if (bare.config.name == name && !bare.window && bare.round == window.round &&
                bare.complete())
                ratios.append(window.result.seconds / bare.result.seconds);
        }
    }
    return ratios;
}

void PrintThroughputRow(const Measured &m)
{
    const RunResult &r = m.result;
    std::printf("| %s | %d | %s | %d | %d | %d | %s | %.2f | %.0f | %s |\n",
                qPrintable(m.config.name), m.round + 1, ReceiverName(m), m.config.count, r.handled,
                m.config.count - r.handled, r.lastLineRight ? "yes" : "NO", r.seconds,
                m.perSecond(),
                m.config.measureGaps ? qPrintable(QStringLiteral("%1 / %2")
                                                      .arg(r.longestGapMs, 0, 'f', 1)
                                                      .arg(r.gap999Ms, 0, 'f', 1))
                                     : "-");
}

int Pairs(const SenderPrograms &senders, int udpCount, int tcpCount, int rounds)
{
    const RunConfig udp{QStringLiteral("UDP, paced"), RunConfig::Sender::PacedUdp, udpCount, false};
    const RunConfig tcp{QStringLiteral("TCP lock-step (latency-bound worst case)"),
                        RunConfig::Sender::LockStepTcp, tcpCount, false};
    QList<Measured> runs;
    for (int round = 0; round < rounds; ++round) {
        RunPair(round, udp, senders, runs);
        RunPair(round, tcp, senders, runs);
    }
    RunConfig udpGaps = udp;
    udpGaps.name = QStringLiteral("UDP, paced, 0 ms timer running");
    udpGaps.measureGaps = true;
    RunConfig tcpGaps = tcp;
    tcpGaps.name = QStringLiteral("TCP lock-step, 0 ms timer running");
    tcpGaps.measureGaps = true;
    for (const RunConfig &config : {udpGaps, tcpGaps})
        runs.append(Run(0, config, true, senders));

    std::printf("| run | round | receiver | sent | handled | lost | last line right | seconds "
                "| reports/s | longest / 99.9%% loop gap ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Measured &m : runs)
        PrintThroughputRow(m);
    std::printf("\n");
    for (const RunConfig &config : {udp, tcp}) {
        const auto perSecond = [](const Measured &m) { return m.perSecond(); };
        const QList<double> ratios = PairedRatios(runs, config.name);
        std::printf("- %s, %s: FrmMain / bare receiver time = %sx, median (min-max) of %lld "
                    "pairs (target <= 2x); reports/s FrmMain %s, bare %s\n",
                    qPrintable(config.name), qPrintable(Placement()), qPrintable(Spread(ratios, 2)),
                    static_cast<long long>(ratios.size()),
                    qPrintable(Spread(Values(runs, config.name, true, perSecond), 0)),
                    qPrintable(Spread(Values(runs, config.name, false, perSecond), 0)));
    }
    return 0;
}

int Burst(const SenderPrograms &senders, int count, int rounds)
{
    const RunConfig burst{QStringLiteral("UDP burst"), RunConfig::Sender::BurstUdp, count, true};
    QList<Measured> runs;
    for (int round = 0; round < rounds; ++round)
        RunPair(round, burst, senders, runs);

    std::printf("| round | receiver | receive buffer KiB | sent | sender's datagrams/s | "
                "handled | lost | handled/s | longest loop gap ms | 99.9%% gap ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Measured &m : runs) {
        const RunResult &r = m.result;
        std::printf("| %d | %s | %d | %d | %.0f | %d | %d | %.0f | %.1f | %.1f |\n", m.round + 1,
                    ReceiverName(m), m.receiveBuffer / 1024, m.config.count, r.senderPerSecond,
                    r.handled, m.config.count - r.handled, m.perSecond(), r.longestGapMs,
                    r.gap999Ms);
    }
    const auto longest = [](const Measured &m) { return m.result.longestGapMs; };
    const auto lost = [](const Measured &m) { return double(m.config.count - m.result.handled); };
    const auto rate = [](const Measured &m) { return m.result.senderPerSecond; };
    const auto handled = [](const Measured &m) { return m.perSecond(); };
    const QString &name = burst.name;
    std::printf("\n- Longest stall of FrmMain's event loop: %s ms, median (min-max) of %d "
                "bursts (target < 50 ms); the bare receiver's: %s ms\n",
                qPrintable(Spread(Values(runs, name, true, longest), 1)), rounds,
                qPrintable(Spread(Values(runs, name, false, longest), 1)));
    std::printf("- Datagrams lost of %d: FrmMain %s, bare receiver %s\n", count,
                qPrintable(Spread(Values(runs, name, true, lost), 0)),
                qPrintable(Spread(Values(runs, name, false, lost), 0)));
    std::printf(
        "- Sender %s datagrams/s; the bare receiver handled %s/s, FrmMain %s/s\n",
        qPrintable(Spread(Values(runs, name, false, rate) + Values(runs, name, true, rate), 0)),
        qPrintable(Spread(Values(runs, name, false, handled), 0)),
        qPrintable(Spread(Values(runs, name, true, handled), 0)));
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_throughput pairs SENDER UDP_COUNT TCP_COUNT ROUNDS\n"
                         "       bench_throughput burst BURST_SENDER COUNT ROUNDS SENDERS\n");
    return 2;
}

int Count(const QString &text)
{
    return std::clamp(text.toInt(), 1, 10000000);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("pairs") && args.size() == 6) {
        return Pairs({args[2], {}}, Count(args[3]), Count(args[4]),
                     std::clamp(args[5].toInt(), 1, 50));
    }
    if (mode == QLatin1String("burst") && args.size() == 6) {
        return Burst({{}, args[2], std::clamp(args[5].toInt(), 1, 16)}, Count(args[3]),
                     std::clamp(args[4].toInt(), 1, 50));
    }
    return Usage();
}

// Log scaling: the cost of appending one line to the log of a real, shown FrmMain when the
// log holds 100,000 lines, against when it holds 1,000. Measured two ways: a batch of lines
// appended in one go and then painted once, and lines appended one at a time, each followed
// by a turn of the event loop (so each is laid out, and painted as the window paces its
// paints, as when reports trickle in). With 100,000 lines the log is at its bound, so every
// line appended there also drops the oldest.
// Each round measures both sizes, the smaller first in even rounds and the larger first in
// odd ones, and the ratios are taken within each round. Prints a Markdown table, then the
// resident memory that the log takes at its bound of LogControl::MaxLogLines lines, and
// after twice as many lines, which it must not exceed by much.
//
// Usage: bench_log [ROUNDS]

#include "app/frmmain.h"
#include "app/logcontrol.h"
#include "bench/reportmix.h"
#include "bench/stats.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"
#include "sms/wiretext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int SmallLog = 1000;
constexpr int LargeLog = 100000;
constexpr int MeasuredLines = 1000;

QStringList LogLines(int count)
{
    QStringList lines;
    for (const QByteArray &report : ReportMix(count))
        lines.append((ReportLineText(*ParseDeviceReport(DecodeWireText(report))) + CrLf));
    return lines;
}

struct Sample
{
    double batchMicroseconds = 0;
    double paintedMicroseconds = 0;
};

// A fresh window whose log is filled to size lines, then timed over the next lines.
Sample Measure(int size, const QStringList &lines)
{
    FrmMain window;
    window.show();
    auto *log = window.findChild<LogControl *>();
    if (!log)
        qFatal("the window has no log handler");
    for (int i = 0; i < size; ++i)
        log->AppendLog(lines[i]);
    QApplication::processEvents();

    Sample sample;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < MeasuredLines; ++i)
        log->AppendLog(lines[size + i]);
    QApplication::processEvents();
    sample.batchMicroseconds = clock.nsecsElapsed() / 1e3 / MeasuredLines;

    clock.restart();
    for (int i = 0; i < MeasuredLines; ++i) {
        log->AppendLog(lines[size + MeasuredLines + i]);
        QApplication::processEvents();
    }
    sample.paintedMicroseconds = clock.nsecsElapsed() / 1e3 / MeasuredLines;
    return sample;
}

// Resident memory once freed heap has gone back to the system.
double ResidentMiB()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toDouble() * sysconf(_SC_PAGESIZE) / 1048576.0;
}

// What a shown window's log adds to resident memory once it holds the bound's worth of
// lines, and once twice as many have been appended, a turn's worth (64 lines) at a time.
void PrintBoundMemory(const QString &name, const QStringList &lines)
{
    FrmMain window;
    window.show();
    auto *log = window.findChild<LogControl *>();
    QApplication::processEvents();
    const double before = ResidentMiB();
    double atBound = 0;
    constexpr int LinesPerTurn = 64;
    for (int appended = 0; appended < 2 * LogControl::MaxLogLines; appended += LinesPerTurn) {
        QString turn;
        for (int i = appended; i < appended + LinesPerTurn; ++i)
            turn += lines[i % lines.size()];
        log->AppendLog(turn);
        QApplication::processEvents();
        if (appended + LinesPerTurn >= LogControl::MaxLogLines && atBound == 0)
            atBound = ResidentMiB() - before;
    }
    std::printf("| %s | %.1f | %.1f |\n", qPrintable(name), atBound, ResidentMiB() - before);
}

void PrintMemory(const QStringList &mix)
{
    std::printf("\n| log lines | MiB at %d lines | MiB after %d lines |\n", LogControl::MaxLogLines,
                2 * LogControl::MaxLogLines);
    std::printf("|---|---|---|\n");
    PrintBoundMemory(QStringLiteral("the report mix"), mix);
    const QString sent = ReportLineText(*ParseDeviceReport(QStringLiteral("1")));
    PrintBoundMemory(QStringLiteral("\"%1\" (the report \"1\")").arg(sent.trimmed()), {sent});
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::clamp(QString::fromLocal8Bit(argv[1]).toInt(), 1, 20) : 5;
    const QStringList lines = LogLines(LargeLog + 2 * MeasuredLines);

    const int sizes[2] = {SmallLog, LargeLog};
    QList<double> batch[2];
    QList<double> painted[2];
    QList<double> batchRatio;
    QList<double> paintedRatio;
    for (int round = 0; round < rounds; ++round) {
        Sample samples[2];
        for (const int i : {round % 2, 1 - round % 2})
            samples[i] = Measure(sizes[i], lines);
        for (int i = 0; i < 2; ++i) {
            batch[i].append(samples[i].batchMicroseconds);
            painted[i].append(samples[i].paintedMicroseconds);
        }
        batchRatio.append(samples[1].batchMicroseconds / samples[0].batchMicroseconds);
        paintedRatio.append(samples[1].paintedMicroseconds / samples[0].paintedMicroseconds);
    }

    std::printf("| log holds | µs per line, batch of %d then one paint | µs per line, one a "
                "turn |\n",
                MeasuredLines);
    std::printf("|---|---|---|\n");
    const char *names[2] = {"1,000 lines", "100,000 lines"};
    for (int i = 0; i < 2; ++i) {
        std::printf("| %s | %s | %s |\n", names[i], qPrintable(Spread(batch[i], 1)),
                    qPrintable(Spread(painted[i], 1)));
    }
    std::printf("\nRatios 100,000 / 1,000 lines, median (min-max) of %d rounds, each taken "
                "within its round: batch %sx, one a turn %sx (target <= 1.5x)\n",
                rounds, qPrintable(Spread(batchRatio, 2)), qPrintable(Spread(paintedRatio, 2)));
    PrintMemory(lines);
    return 0;
}

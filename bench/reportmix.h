#pragma once

#include <QByteArray>
#include <QList>

// The reports that the throughput benchmarks send, as wire bytes: incoming messages,
// confirmations and failures with every code, in turn, each one different.
QList<QByteArray> ReportMix(int count);

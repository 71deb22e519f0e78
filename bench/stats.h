#pragma once

#include <QList>
#include <QString>

// The figures of a benchmark's repeated runs: the median to quote and the range beside it,
// since a wide range says the machine was busy.

double Median(QList<double> values);

// "median (min-max)" with the given decimals; "-" when there are no values.
QString Spread(const QList<double> &values, int decimals);

// The ratio of each figure of as to the figure of bs made in the same round.
QList<double> Ratios(const QList<double> &as, const QList<double> &bs);

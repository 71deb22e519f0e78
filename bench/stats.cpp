/*
 * Works out and formats the summary figures of repeated runs; the sorting is done on a copy, so
 * callers keep their values in round order.
 */
#include "bench/stats.h"

#include <algorithm>

double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    // For 1, 2, 3, 4 middle is 2, and the values at 1 and 2 average to 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString Spread(const QList<double> &values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(Median(values), 0, 'f', decimals)
        .arg(*least, 0, 'f', decimals)
        .arg(*most, 0, 'f', decimals);
}

QList<double> Ratios(const QList<double> &as, const QList<double> &bs)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < as.size(); ++i)
        ratios.append(as[i] / bs[i]);
    return ratios;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The labels of one sample in the order written: {{"status", "queued"}}.
using MetricLabels = QList<std::pair<QByteArray, QString>>;

// Counts of observations below each upper bound (seconds, say), with their sum and count.
struct Histogram
{
    explicit Histogram(QList<double> upperBounds);
    void observe(double value);

    QList<double> upperBounds;   // ascending; the +Inf bucket is implied
    QList<quint64> bucketCounts; // per bound, not cumulative: observations <= bound, > previous
    double sum = 0;
    quint64 count = 0;
};

// A writer of the text exposition format that metrics scrapers read: each family's HELP and
// TYPE lines once, then its samples, whatever order they were added in.
class MetricsText
{
public:
    static constexpr const char *contentType = "text/plain; version=0.0.4; charset=utf-8";

    void addCounter(const QByteArray &name, const QByteArray &help, double value,
                    const MetricLabels &labels = {});
    void addGauge(const QByteArray &name, const QByteArray &help, double value,
                  const MetricLabels &labels = {});
    void addHistogram(const QByteArray &name, const QByteArray &help, const Histogram &histogram,
                      const MetricLabels &labels = {});
    QByteArray text() const;

private:
    struct Family
    {
        QByteArray name;
        QByteArray header; // HELP and TYPE lines
        QByteArray samples;
    };
    Family &family(const QByteArray &name, const QByteArray &help, const char *type);
    QList<Family> m_families;
};

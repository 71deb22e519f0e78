/*
 * Collects metric samples and writes them in the text exposition format. Each add call finds or
 * creates the family of its name and appends finished lines to it, so text() only joins headers
 * and samples, in the order the families first came. Histogram keeps a separate count per bucket,
 * and addHistogram sums them up while writing, as the format wants cumulative buckets.
 */
#include "gateway/api/metricstext.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Infinity and NaN are spelled out because the format's spellings differ from Qt's "inf" and
// "nan". The shortest form that reads back as the same double keeps a bound of 0.1 as "0.1".
QByteArray Number(double value)
{
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value))
        return "NaN";
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Backslash, newline and (in label values) the double quote are the text format's escapes.
QByteArray Escaped(const QByteArray &text, bool quoteToo)
{
    QByteArray escaped;
    escaped.reserve(text.size());
    // Going byte by byte suits UTF-8, whose multi-byte characters contain no ASCII bytes, and
    // never escapes an added backslash again.
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '"' && quoteToo)
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray LabelText(const MetricLabels &labels)
{
    // A sample without labels gets no braces at all: "name 5", but "name{module="a"} 5" with one.
    if (labels.isEmpty())
        return {};
    QByteArrayList pairs;
    for (const auto &[name, value] : labels)
        pairs.append(name + "=\"" + Escaped(value.toUtf8(), true) + '"');
    return '{' + pairs.join(',') + '}';
}

QByteArray SampleLine(const QByteArray &name, const MetricLabels &labels, double value)
{
    return name + LabelText(labels) + ' ' + Number(value) + '\n';
}

} // namespace

// The size is read from the member, since bounds has been moved from by then. This needs
// upperBounds declared before bucketCounts.
Histogram::Histogram(QList<double> bounds)
    : upperBounds(std::move(bounds)), bucketCounts(upperBounds.size(), 0)
{}

void Histogram::observe(double value)
{
    // Finds the first bound not below the value, so a value equal to a bound belongs to it: with
    // bounds 0.05, 0.1, 0.25, a 0.1 goes to index 1 and a 0.2 to index 2. A value above the last
    // bound shows only in sum and count.
    const auto bucket = std::lower_bound(upperBounds.cbegin(), upperBounds.cend(), value);
    if (bucket != upperBounds.cend())
        ++bucketCounts[bucket - upperBounds.cbegin()];
    sum += value;
    ++count;
}

// The reference points into m_families, and a later append may move the entries, so use it before
// asking for another family. A name already known keeps its first help and type.
MetricsText::Family &MetricsText::family(const QByteArray &name, const QByteArray &help,
                                         const char *type)
{
    for (Family &existing : m_families) {
        if (existing.name == name)
            return existing;
    }
    m_families.append(
        {name,
         "# HELP " + name + ' ' + Escaped(help, false) + "\n# TYPE " + name + ' ' + type + '\n',
         {}});
    return m_families.last();
}

void MetricsText::addCounter(const QByteArray &name, const QByteArray &help, double value,
                             const MetricLabels &labels)
{
    family(name, help, "counter").samples += SampleLine(name, labels, value);
}

void MetricsText::addGauge(const QByteArray &name, const QByteArray &help, double value,
                           const MetricLabels &labels)
{
    family(name, help, "gauge").samples += SampleLine(name, labels, value);
}

void MetricsText::addHistogram(const QByteArray &name, const QByteArray &help,
                               const Histogram &histogram, const MetricLabels &labels)
{
    QByteArray &samples = family(name, help, "histogram").samples;
    quint64 cumulative = 0;
    for (qsizetype i = 0; i < histogram.upperBounds.size(); ++i) {
        // Bucket counts 1, 0, 2 are written as 1, 1, 3.
        cumulative += histogram.bucketCounts.value(i);
        MetricLabels bucketLabels = labels;
        bucketLabels.append({"le", QString::fromLatin1(Number(histogram.upperBounds[i]))});
        samples += SampleLine(name + "_bucket", bucketLabels, double(cumulative));
    }
    MetricLabels infinityLabels = labels;
    infinityLabels.append({"le", QStringLiteral("+Inf")});
    // Takes count rather than cumulative, so that values above the last bound are included and the
    // bucket agrees with _count.
    samples += SampleLine(name + "_bucket", infinityLabels, double(histogram.count));
    samples += SampleLine(name + "_sum", labels, histogram.sum);
    samples += SampleLine(name + "_count", labels, double(histogram.count));
}

QByteArray MetricsText::text() const
{
    QByteArray text;
    for (const Family &family : m_families)
        text += family.header + family.samples;
    return text;
}

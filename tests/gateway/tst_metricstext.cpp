/*
 * Checks the Prometheus text that MetricsText builds from gauges, counters and histograms,
 * comparing whole outputs byte for byte, so order, spacing and escaping all count. Samples are
 * added one by one and text() then renders them grouped by family. Histogram gathers observations
 * by itself and is handed to MetricsText only for rendering. Its own counts are tested apart from
 * the text, because it keeps them per bucket while the text shows running totals.
 */
#include "gateway/api/metricstext.h"

#include <QtTest>

class TestMetricsText : public QObject
{
    Q_OBJECT
private slots:
    void familiesWrittenOnceEach();
    void escapes();
    void histogram();
    void observeFillsOneBucket_data();
    void observeFillsOneBucket();
};

void TestMetricsText::familiesWrittenOnceEach()
{
    MetricsText metrics;
    metrics.addGauge("telvor_messages", "Messages by status.", 3, {{"status", "queued"}});
    metrics.addGauge("telvor_link_up", "Whether the module's link is up.", 1);
    // Added after another family, yet this sample must land beside the first "telvor_messages"
    // one, under a single HELP and TYPE pair. Families keep the order in which they first
    // appeared.
    metrics.addGauge("telvor_messages", "Messages by status.", 0.5, {{"status", "sent"}});
    metrics.addCounter("telvor_failed_total", "Failed messages by reason.", 2,
                       {{"reason", "too-long"}, {"to", "x"}});
    QCOMPARE(metrics.text(), QByteArray("# HELP telvor_messages Messages by status.\n"
                                        "# TYPE telvor_messages gauge\n"
                                        "telvor_messages{status=\"queued\"} 3\n"
                                        "telvor_messages{status=\"sent\"} 0.5\n"
                                        "# HELP telvor_link_up Whether the module's link is up.\n"
                                        "# TYPE telvor_link_up gauge\n"
                                        "telvor_link_up 1\n"
                                        "# HELP telvor_failed_total Failed messages by reason.\n"
                                        "# TYPE telvor_failed_total counter\n"
                                        "telvor_failed_total{reason=\"too-long\",to=\"x\"} 2\n"));
}

void TestMetricsText::escapes()
{
    MetricsText metrics;
    // Help text and label values both need backslashes and newlines escaped, and a label value
    // also its double quotes, since those delimit it. The Chinese character passes through as
    // UTF-8.
    metrics.addCounter("c", "a \\ and a\nline", 1, {{"v", "say \"hi\"\\\n你"}});
    QCOMPARE(metrics.text(), QByteArray("# HELP c a \\\\ and a\\nline\n"
                                        "# TYPE c counter\n"
                                        "c{v=\"say \\\"hi\\\"\\\\\\n你\"} 1\n"));
}

void TestMetricsText::histogram()
{
    Histogram seconds({0.5, 1, 5});
    // Running totals: 0.1 and 0.5 fall within 0.5 (2), 0.7 within 1 (3), 3.0 within 5 (4), and 9.0
    // only within +Inf (5). The sum is 13.3.
    for (const double value : {0.1, 0.5, 0.7, 3.0, 9.0})
        seconds.observe(value);
    MetricsText metrics;
    metrics.addHistogram("answer_seconds", "Time to the answer.", seconds, {{"link", "tcp"}});
    QCOMPARE(metrics.text(), QByteArray("# HELP answer_seconds Time to the answer.\n"
                                        "# TYPE answer_seconds histogram\n"
                                        "answer_seconds_bucket{link=\"tcp\",le=\"0.5\"} 2\n"
                                        "answer_seconds_bucket{link=\"tcp\",le=\"1\"} 3\n"
                                        "answer_seconds_bucket{link=\"tcp\",le=\"5\"} 4\n"
                                        "answer_seconds_bucket{link=\"tcp\",le=\"+Inf\"} 5\n"
                                        "answer_seconds_sum{link=\"tcp\"} 13.3\n"
                                        "answer_seconds_count{link=\"tcp\"} 5\n"));
}

void TestMetricsText::observeFillsOneBucket_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QList<quint64>>("buckets");
    QTest::newRow("below the first bound") << 0.0 << QList<quint64>{1, 0};
    QTest::newRow("under a millisecond") << 0.00025 << QList<quint64>{1, 0};
    // Bounds are inclusive, as the "le" label says, so exactly 1 belongs to the first bucket.
    QTest::newRow("on a bound") << 1.0 << QList<quint64>{1, 0};
    QTest::newRow("between bounds") << 1.5 << QList<quint64>{0, 1};
    // Neither finite bucket takes 7, but count and sum still must.
    QTest::newRow("above every bound") << 7.0 << QList<quint64>{0, 0};
}

void TestMetricsText::observeFillsOneBucket()
{
    QFETCH(double, value);
    QFETCH(QList<quint64>, buckets);
    Histogram histogram({1, 2});
    histogram.observe(value);
    // At most one bucket rises per observation: 1.5 gives {0, 1}, although 2 is also below any
    // larger bound.
    QCOMPARE(histogram.bucketCounts, buckets);
    QCOMPARE(histogram.count, quint64(1));
    QCOMPARE(histogram.sum, value);
}

QTEST_GUILESS_MAIN(TestMetricsText)
#include "tst_metricstext.moc"

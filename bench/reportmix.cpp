/*
 * Builds report i from i alone, so ThroughputRun can build the same list again to check the
 * receiver's last line.
 */
#include "bench/reportmix.h"

#include "sms/devicereport.h"
#include "sms/wiretext.h"

#include <QString>

namespace {

QString Report(int index)
{
    switch (index % 3) {
    case 0:
        return BuildIncomingReport(QStringLiteral("13912345678"),
                                   QStringLiteral("24/05/01,10:20:30"),
                                   QStringLiteral("第%1条短信 message %1").arg(index))
            .value_or(QString());
    case 1:
        return BuildSuccessReport();
    default:
        // Indexes 2, 5, 8, 11 and 14 give codes 2, 0, 3, 1 and 4, so fifteen reports cover all
        // five.
        return BuildFailureReport(QChar(u'0' + index % 5));
    }
}

} // namespace

QList<QByteArray> ReportMix(int count)
{
    QList<QByteArray> reports;
    reports.reserve(count);
    for (int i = 0; i < count; ++i)
        reports.append(EncodeWireText(Report(i)));
    return reports;
}

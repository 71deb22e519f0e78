// Any bytes posted to POST /v1/alertmanager as JSON are refused with one of the route's codes,
// or taken as a notification whose SMS is within the length it is cut to and never holds half
// of a surrogate pair.

#include "fuzz/fuzzbody.h"
#include "gateway/api/alertmanager.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

void RequireWholeNotification(const AlertNotification &notification)
{
    Require(notification.status == u"firing" || notification.status == u"resolved",
            "a notification neither firing nor resolved");
    Require(notification.alertCount >= 0, "a notification of fewer than no alerts");
    Require(notification.dedupeKey.size() == 64, "a dedupe key that is no SHA-256 in hex");
    const QString whole = AlertSmsText(notification, std::numeric_limits<qsizetype>::max());
    Require(IsWholeText(whole), "an SMS with half of a surrogate pair");
    // No length at all, short ones, the usual 160, and lengths that end right at a surrogate
    // pair, where a careless cut would split it (at most 32 of them).
    QList<qsizetype> lengths{0, 1, 2, 160};
    for (qsizetype i = 0; i < whole.size() && lengths.size() < 68; ++i) {
        if (whole[i].isHighSurrogate()) {
            lengths << i + 1 << i + 2;
        }
    }
    for (const qsizetype maxLength : lengths) {
        const QString text = AlertSmsText(notification, maxLength);
        Require(text.size() <= maxLength, "an SMS over the length it is cut to");
        Require(IsWholeText(text), "an SMS cut between the halves of a surrogate pair");
        Require(whole.size() > maxLength || text == whole, "an SMS cut that was short enough");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QJsonObject> object = ReadBody("/v1/alertmanager", body);
    if (!object) {
        return 0;
    }
    QString error;
    const std::optional<AlertNotification> notification = ParseAlertWebhook(*object, &error);
    Require(notification.has_value() != !error.isEmpty(),
            "a notification and an error, or neither");
    if (notification) {
        RequireWholeNotification(*notification);
    }
    return 0;
}

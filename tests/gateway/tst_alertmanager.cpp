/*
 * Checks how an alert webhook's JSON becomes an SMS, without a gateway or a network. The helpers
 * build notification bodies, which pass through bytes and back into an object before
 * ParseAlertWebhook() reads them, and AlertSmsText() then makes the text. Four table-driven tests
 * cover what is taken from a good notification, what is refused, when two notifications count as
 * the same one, and how a long text is cut. Qt Test runs each test once per row of the _data
 * function of the same name, and the rows share no state.
 */
#include "gateway/api/alertmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestAlertmanager : public QObject
{
    Q_OBJECT
private slots:
    void notification_data();
    void notification();
    void refused_data();
    void refused();
    void dedupeKey_data();
    void dedupeKey();
    void cut_data();
    void cut();
};

namespace {

// One alert of a notification. The fingerprint and startsAt are parameters because the dedupeKey
// rows vary them; endsAt follows from the status, with the year 1 standing for an alert that has
// not ended.
QJsonObject Alert(const QString &status, const QString &name, const QJsonObject &annotations,
                  const QString &fingerprint, const QString &startsAt = "2026-12-24T10:00:00Z")
{
    return QJsonObject{
        {"status", status},
        {"labels",
         QJsonObject{{"alertname", name}, {"instance", "db1:9100"}, {"severity", "page"}}},
        {"annotations", annotations},
        {"startsAt", startsAt},
        {"endsAt", status == "firing" ? "0001-01-01T00:00:00Z" : "2026-12-24T10:30:00Z"},
        {"generatorURL", "http://127.0.0.1:9090/graph?g0.expr=up"},
        {"fingerprint", fingerprint}};
}

// A notification as the alert router's webhook (version "4") posts it.
QJsonObject Notification(const QString &status, const QJsonArray &alerts,
                         const QJsonValue &truncated = 0)
{
    // truncated is a QJsonValue and not an int so that rows can put a negative number, a huge one
    // or a text in that place.
    return QJsonObject{{"receiver", "sms"},
                       {"status", status},
                       {"alerts", alerts},
                       {"groupLabels", QJsonObject{{"alertname", "DiskFull"}}},
                       {"commonLabels", QJsonObject{{"alertname", "DiskFull"}}},
                       {"commonAnnotations", QJsonObject{}},
                       {"externalURL", "http://127.0.0.1:9093"},
                       {"version", "4"},
                       {"groupKey", "{}:{alertname=\"DiskFull\"}"},
                       {"truncatedAlerts", truncated}};
}

// The dashboard server's alerting posts the same shape with some fields more.
QJsonObject DashboardNotification(const QString &status, const QJsonArray &alerts)
{
    // Starts from the plain notification and replaces or adds fields. The title and message set
    // here must not reach the SMS: the dashboard rows expect a text built from the alerts, the
    // same as for the plain shape.
    QJsonObject body = Notification(status, alerts);
    body["version"] = "1";
    body["orgId"] = 1;
    body["state"] = status == "firing" ? "alerting" : "ok";
    body["title"] = "[FIRING:1] DiskFull";
    body["message"] = "**Firing**";
    return body;
}

QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The object of a body, as the gateway reads it before it looks for a notification there.
QJsonObject Read(const QByteArray &body)
{
    // A body that is not a JSON object gives an empty object here, since QJsonDocument::object()
    // returns one for anything else.
    return QJsonDocument::fromJson(body).object();
}

// Holds both annotations, so a row that uses it also shows that the summary is preferred to the
// description.
const QJsonObject Summary{{"summary", "/var is 95% full"}, {"description", "long story"}};
const QJsonObject DescriptionOnly{{"description", "/var grows 1 GB an hour"}};

} // namespace

void TestAlertmanager::notification_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("alertCount");
    QTest::addColumn<QString>("alertName");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("text");

    QTest::newRow("one firing") << Json(Notification("firing",
                                                     {Alert("firing", "DiskFull", Summary, "a1")}))
                                << "firing" << qint64(1) << "DiskFull"
                                << "/var is 95% full"
                                << "[FIRING:1] DiskFull: /var is 95% full";
    // The count is 2 and not 3, because the resolved alert does not belong to a firing
    // notification's number. It stands first in the list with another annotation, so the row also
    // shows that the summary is taken from a firing alert.
    QTest::newRow("two firing, one resolved in the same group")
        << Json(Notification("firing", {Alert("resolved", "DiskFull", DescriptionOnly, "a0"),
                                        Alert("firing", "DiskFull", Summary, "a1"),
                                        Alert("firing", "DiskFull", DescriptionOnly, "a2")}))
        << "firing" << qint64(2) << "DiskFull"
        << "/var is 95% full"
        << "[FIRING:2] DiskFull: /var is 95% full";
    QTest::newRow("resolved") << Json(Notification("resolved",
                                                   {Alert("resolved", "DiskFull", Summary, "a1")}))
                              << "resolved" << qint64(1) << "DiskFull"
                              << "/var is 95% full"
                              << "[RESOLVED:1] DiskFull: /var is 95% full";
    // The description stands in for the summary when an alert has no summary of its own.
    QTest::newRow("description when no summary")
        << Json(Notification("firing", {Alert("firing", "DiskFull", DescriptionOnly, "a1")}))
        << "firing" << qint64(1) << "DiskFull"
        << "/var grows 1 GB an hour"
        << "[FIRING:1] DiskFull: /var grows 1 GB an hour";
    // One alert listed and four reported as truncated make 1 + 4 = 5.
    QTest::newRow("truncated alerts counted")
        << Json(Notification("firing", {Alert("firing", "DiskFull", Summary, "a1")}, 4)) << "firing"
        << qint64(5) << "DiskFull"
        << "/var is 95% full"
        << "[FIRING:5] DiskFull: /var is 95% full";
    // Without annotations the text ends after the name, with no colon, so the rows below differ
    // only in their count.
    const QJsonArray one{Alert("firing", "DiskFull", {}, "a1")};
    // 2147483647 truncated and one listed make 2147483648, one more than a signed 32-bit integer
    // holds.
    QTest::newRow("truncated count past 32 bits")
        << Json(Notification("firing", one, 2147483647)) << "firing" << qint64(2147483648)
        << "DiskFull" << QString() << "[FIRING:2147483648] DiskFull";
    // In this row and the two after it the truncated count is unusable: below zero, beyond 64
    // bits, or no number at all. It then adds nothing, and the one listed alert is still reported
    // rather than the notification being refused.
    QTest::newRow("truncated count negative")
        << Json(Notification("firing", one, -5)) << "firing" << qint64(1) << "DiskFull" << QString()
        << "[FIRING:1] DiskFull";
    QTest::newRow("truncated count past 64 bits")
        << Json(Notification("firing", one, 1e300)) << "firing" << qint64(1) << "DiskFull"
        << QString() << "[FIRING:1] DiskFull";
    QTest::newRow("truncated count a text")
        << Json(Notification("firing", one, "4")) << "firing" << qint64(1) << "DiskFull"
        << QString() << "[FIRING:1] DiskFull";
    QTest::newRow("no annotations")
        << Json(Notification("firing", {Alert("firing", "DiskFull", {}, "a1")})) << "firing"
        << qint64(1) << "DiskFull" << QString() << "[FIRING:1] DiskFull";
    QTest::newRow("dashboard server, firing")
        << Json(DashboardNotification("firing", {Alert("firing", "DiskFull", Summary, "g1")}))
        << "firing" << qint64(1) << "DiskFull"
        << "/var is 95% full"
        << "[FIRING:1] DiskFull: /var is 95% full";
    QTest::newRow("dashboard server, resolved")
        << Json(DashboardNotification("resolved", {Alert("resolved", "DiskFull", Summary, "g1")}))
        << "resolved" << qint64(1) << "DiskFull"
        << "/var is 95% full"
        << "[RESOLVED:1] DiskFull: /var is 95% full";
}

void TestAlertmanager::notification()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    QFETCH(qint64, alertCount);
    QFETCH(QString, alertName);
    QFETCH(QString, summary);
    QFETCH(QString, text);
    QString error;
    const std::optional<AlertNotification> notification = ParseAlertWebhook(Read(body), &error);
    QVERIFY2(notification, qPrintable(error));
    QCOMPARE(notification->status, status);
    QCOMPARE(notification->alertCount, alertCount);
    QCOMPARE(notification->alertName, alertName);
    QCOMPARE(notification->summary, summary);
    // Only the key's length is checked here; what makes two keys equal or different is left to
    // dedupeKey().
    QCOMPARE(notification->dedupeKey.size(), 64);
    // 160 is more than the longest text in the table, so nothing is cut here; cut() covers the
    // limit.
    QCOMPARE(AlertSmsText(*notification, 160), text);
}

void TestAlertmanager::refused_data()
{
    QTest::addColumn<QByteArray>("body");
    // A word that the error has to contain, so that a row passes only when the refusal concerns
    // the field it broke.
    QTest::addColumn<QString>("problem");
    const QJsonArray alerts{Alert("firing", "DiskFull", Summary, "a1")};
    QTest::newRow("no status") << Json(QJsonObject{{"alerts", alerts}}) << "status";
    QTest::newRow("another status") << Json(Notification("pending", alerts)) << "status";
    QTest::newRow("no alerts") << Json(Notification("firing", {})) << "alerts";
    QTest::newRow("alerts not a list")
        << Json(QJsonObject{{"status", "firing"}, {"alerts", "many"}}) << "alerts";
    // A number, a text and a list: the list of alerts is not empty, yet no entry in it is an
    // object.
    QTest::newRow("alerts not objects")
        << Json(QJsonObject{{"status", "firing"}, {"alerts", QJsonArray{1, "two", QJsonArray()}}})
        << "alerts";
}

void TestAlertmanager::refused()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, problem);
    QString error;
    QVERIFY(!ParseAlertWebhook(Read(body), &error));
    QVERIFY2(error.contains(problem), qPrintable(error));
}

void TestAlertmanager::dedupeKey_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same");
    // The base that the rows compare with: two firing alerts, a1 and a2, which started at the same
    // time.
    const QJsonObject firing = Notification("firing", {Alert("firing", "DiskFull", Summary, "a1"),
                                                       Alert("firing", "DiskFull", Summary, "a2")});
    QTest::newRow("posted again") << Json(firing) << Json(firing) << true;
    // The bytes differ in white space only, so a key taken from the raw body would fail this row.
    QTest::newRow("posted again, laid out otherwise")
        << Json(firing) << QJsonDocument(firing).toJson(QJsonDocument::Indented) << true;
    QTest::newRow("alerts in another order")
        << Json(firing)
        << Json(Notification("firing", {Alert("firing", "DiskFull", Summary, "a2"),
                                        Alert("firing", "DiskFull", Summary, "a1")}))
        << true;
    // The alerts are the same but the status is not. With equal keys the message that the trouble
    // is over would be taken for a repeat of the first.
    QTest::newRow("the group resolved")
        << Json(firing)
        << Json(Notification("resolved", {Alert("resolved", "DiskFull", Summary, "a1"),
                                          Alert("resolved", "DiskFull", Summary, "a2")}))
        << false;
    QTest::newRow("one alert more")
        << Json(firing)
        << Json(Notification("firing", {Alert("firing", "DiskFull", Summary, "a1"),
                                        Alert("firing", "DiskFull", Summary, "a2"),
                                        Alert("firing", "DiskFull", Summary, "a3")}))
        << false;
    // Only the start of a1 has moved, from 10:00 to 12:00; its fingerprint is unchanged. The start
    // therefore has to be part of the key.
    QTest::newRow("fired again later")
        << Json(firing)
        << Json(Notification("firing",
                             {Alert("firing", "DiskFull", Summary, "a1", "2026-12-24T12:00:00Z"),
                              Alert("firing", "DiskFull", Summary, "a2")}))
        << false;
}

void TestAlertmanager::dedupeKey()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, same);
    QString error;
    const std::optional<AlertNotification> a = ParseAlertWebhook(Read(first), &error);
    const std::optional<AlertNotification> b = ParseAlertWebhook(Read(second), &error);
    QVERIFY2(a && b, qPrintable(error));
    // The keys are compared with each other and not with fixed values, so the way they are
    // computed may change as long as these equalities hold.
    QCOMPARE(a->dedupeKey == b->dedupeKey, same);
}

void TestAlertmanager::cut_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<qsizetype>("maxLength");
    QTest::addColumn<QString>("text");
    // "[FIRING:1] DiskFull: " is 21 code units.
    QTest::newRow("fits exactly") << "abc" << qsizetype(24) << "[FIRING:1] DiskFull: abc";
    // 21 + 4 = 25 is one too many. The ellipsis needs a unit of its own, so 23 units of the text
    // stay: the prefix and "ab".
    QTest::newRow("one over") << "abcd" << qsizetype(24) << "[FIRING:1] DiskFull: ab…";
    QTest::newRow("Chinese") << "磁盘已满请处理" << qsizetype(25) << "[FIRING:1] DiskFull: 磁盘已…";
    QTest::newRow("cut before a surrogate pair")
        << "ab😀cd" << qsizetype(24) << "[FIRING:1] DiskFull: ab…";
    // Of the 25 units 24 are left for text, and the 24th is the first half of the emoji. That half
    // is dropped too, so the result is 24 long, one less than allowed.
    QTest::newRow("cut inside a surrogate pair keeps neither half")
        << "ab😀cd" << qsizetype(25) << "[FIRING:1] DiskFull: ab…";
    // 21 + 2 + 2 units and the ellipsis make 26, so the emoji fits with both of its halves.
    QTest::newRow("pair kept whole") << "ab😀cd" << qsizetype(26) << "[FIRING:1] DiskFull: ab😀…";
    QTest::newRow("room for the ellipsis only") << "abc" << qsizetype(1) << "…";
    // With a limit of 0 not even the ellipsis may appear.
    QTest::newRow("no room") << "abc" << qsizetype(0) << "";
}

void TestAlertmanager::cut()
{
    QFETCH(QString, summary);
    QFETCH(qsizetype, maxLength);
    QFETCH(QString, text);
    // Filled in by hand and not parsed, so that a row depends on the cutting alone. The key stays
    // unset, as the text does not use it.
    AlertNotification notification;
    notification.status = "firing";
    notification.alertCount = 1;
    notification.alertName = "DiskFull";
    notification.summary = summary;
    const QString cut = AlertSmsText(notification, maxLength);
    QCOMPARE(cut, text);
    // QString::size() counts UTF-16 code units, the same unit as the limit.
    QVERIFY(cut.size() <= maxLength);
}

QTEST_GUILESS_MAIN(TestAlertmanager)
#include "tst_alertmanager.moc"

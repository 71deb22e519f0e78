// What a POST body must be to be read: JSON as RFC 8259 writes it, read the one way every
// reader would, and for a message no field but its own; an alert body keeps the fields its
// sender adds.
#include "gateway/api/alertmanager.h"
#include "gateway/api/requestchecks.h"
#include "gateway/http/httpserver.h"

#include <QtTest>

namespace {

// Takes the path as it is: a "?" in it would stay in request.path, so a caller that wants a query
// sets request.query itself, as fingerprints() does.
HttpRequest JsonPost(const QByteArray &path, const QByteArray &body)
{
    HttpRequest request;
    request.method = "POST";
    request.path = QString::fromLatin1(path);
    request.headers.insert("content-type", "application/json");
    request.body = body;
    return request;
}

// The messages of a body, as POST /v1/messages reads them, with one module named "module".
std::variant<QList<NewMessage>, RequestProblem> ReadMessages(const QByteArray &body)
{
    // Two readers run in a row, and the first problem ends it: what ReadJsonObject refuses never
    // reaches ReadNewMessages, so a row's code comes from whichever step met the fault first.
    const auto object = ReadJsonObject(JsonPost("/v1/messages", body));
    if (const auto *problem = std::get_if<RequestProblem>(&object)) {
        return *problem;
    }
    return ReadNewMessages(std::get<QJsonObject>(object), 0, {"module"}, 1600);
}

// A body of the alert router's webhook for one alert, with annotations and labels written
// in as they are given.
QByteArray AlertBody(const QByteArray &labels, const QByteArray &annotations,
                     const QByteArray &more = {})
{
    // The parts are joined as text, not built as a QJsonObject, because an object could not hold a
    // name twice or a raw line break. Labels and annotations must each be a whole value, and
    // "more" must be empty or end in its own comma, since "alerts" follows it directly.
    return R"({"version": "4", "status": "firing", "receiver": "sms", "groupKey": "{}", )" + more +
           R"("alerts": [{"status": "firing", "labels": )" + labels + R"(, "annotations": )" +
           annotations + R"(, "fingerprint": "c0ffee"}]})";
}

} // namespace

// QtTest runs the private slots in the order declared; a slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestRequestChecks : public QObject
{
    Q_OBJECT
private slots:
    void refusedMessageBodies_data();
    void refusedMessageBodies();
    void takenMessageBodies_data();
    void takenMessageBodies();
    void alertBodies_data();
    void alertBodies();
    void fingerprints_data();
    void fingerprints();
};

void TestRequestChecks::refusedMessageBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    // What the error's message must name.
    QTest::addColumn<QString>("named");
    const auto row = [](const char *name, const QByteArray &body, const char *code,
                        const char *named) {
        QTest::newRow(name) << body << QString(code) << QString(named);
    };
    row("a mistyped valid_for", R"({"to": "1", "text": "x", "valid_fro": 60})", "unknown-field",
        "\"valid_fro\"");
    row("a field of the answer", R"({"to": "1", "text": "x", "status": "queued"})", "unknown-field",
        "\"status\"");
    row("a tab raw in the text", "{\"to\": \"1\", \"text\": \"a\tb\"}", "invalid-json", "\"text\"");
    // QByteArrayLiteral takes its length from the array. A plain literal would be measured up to
    // its first NUL, and the body would end after the "a".
    row("a NUL raw in the text", QByteArrayLiteral("{\"to\": \"1\", \"text\": \"a\0b\"}"),
        "invalid-json", "U+0000");
    // Places in an array count from 0 in the message, so the second recipient is to[1].
    row("a line break raw in the second recipient", "{\"to\": [\"1\", \"2\n\"], \"text\": \"x\"}",
        "invalid-json", "\"to[1]\"");
    // The quote after \x1f ends the hex escape; a hex digit there would be taken into it.
    row("a control character raw in a name", "{\"to\": \"1\", \"text\": \"x\", \"\x1f\": 1}",
        "invalid-json", "U+001F");
    // Byte places count from 1: the mark's first byte is byte 1.
    row("a byte-order mark", "\xef\xbb\xbf{\"to\": \"1\", \"text\": \"x\"}", "invalid-json",
        "byte 1");
    // Byte 42 is the closing brace: the value starts at byte 39, the point is byte 41, and a digit
    // has to come after it.
    row("a number ending in its point", R"({"to": "1", "text": "x", "valid_for": 60.})",
        "invalid-json", "byte 42");
    // Here the fault is the point itself, the value's first byte, at 39.
    row("a number starting with its point", R"({"to": "1", "text": "x", "valid_for": .6e2})",
        "invalid-json", "byte 39");
    row("an escape JSON does not have", R"({"to": "1", "text": "\x41"})", "invalid-json", "escape");
    // The escape is well formed as JSON, so the grammar lets it pass; what fails is the text it
    // stands for. Hence invalid-text in place of invalid-json.
    row("half a pair", R"({"to": "1", "text": "a\ud800b"})", "invalid-text", "\"text\"");
    row("half a pair at the end", R"({"to": "1", "text": "a\ud800"})", "invalid-text", "\\ud800");
    row("a low half alone", R"({"to": "1", "text": "\udc00"})", "invalid-text", "\\udc00");
    row("the halves the wrong way round", R"({"to": "1", "text": "\ude00\ud83d"})", "invalid-text",
        "\\ude00");
    row("a high half before another escape", R"({"to": "1", "text": "\ud800\u0041"})",
        "invalid-text", "\\ud800");
    row("half a pair in client_ref", R"({"to": "1", "text": "x", "client_ref": "\ud800"})",
        "invalid-text", "\"client_ref\"");
    row("a recipient given twice", R"({"to": "1", "to": "2", "text": "x"})", "duplicate-field",
        "\"to\"");
    row("a name given twice, once escaped", R"({"to": "1", "t\u0065xt": "x", "text": "y"})",
        "duplicate-field", "\"text\"");
}

// Each of these was taken before, and meant something other than what the sender wrote.
void TestRequestChecks::refusedMessageBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, named);
    // Kept in a variable because get_if returns a pointer into it.
    const auto read = ReadMessages(body);
    const auto *problem = std::get_if<RequestProblem>(&read);
    // On failure the macro returns from the slot, so the lines below may use the pointer.
    QVERIFY2(problem, "the body was taken");
    QCOMPARE(problem->status, 400);
    QCOMPARE(problem->code, code);
    QVERIFY2(problem->message.contains(named), qPrintable(problem->message));
}

void TestRequestChecks::takenMessageBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // The hex digits may be of either case. D83D gives 3D shifted left by 10, F400; DE00 adds 200;
    // with 10000 on top that is 1F600.
    QTest::newRow("a pair of halves")
        << QByteArray(R"({"to": "1", "text": "\ud83d\ude00 \uD83D\uDE00"})")
        << QStringLiteral("\U0001F600 \U0001F600");
    QTest::newRow("every escape") << QByteArray(
                                         R"({"to": "1", "text": "\"\\\/\b\f\n\r\t\u00e9\u4f60"})")
                                  << QStringLiteral("\"\\/\b\f\n\r\t\u00e9\u4f60");
    // Space, tab, carriage return and line feed are all the white space JSON has; here they stand
    // before, between and after the tokens.
    QTest::newRow("the spaces JSON has, around and within")
        << QByteArray(" \t\r\n{ \"to\" :\t[ \"1\" ] ,\r\n\"text\": \"x\" } \n") << "x";
    // 6.0E1 is 60, so a whole number may come with a fraction and an exponent. The null client_ref
    // must not be refused, and "via" has to be the one module name ReadMessages() passes.
    QTest::newRow("every field, numbers written as JSON may")
        << QByteArray(R"({"to": ["1"], "text": "x", "valid_for": 6.0E1, "client_ref": null,)"
                      R"( "via": "module"})")
        << "x";
}

// What RFC 8259 allows is taken, and the text is the one the sender wrote.
void TestRequestChecks::takenMessageBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    const auto read = ReadMessages(body);
    const auto *problem = std::get_if<RequestProblem>(&read);
    // With no problem the pointer is null, so the message is read only when there is one.
    QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
    // value(0) of an empty list is a default message, so a body that gave no message fails the
    // comparison instead of reading past the end.
    QCOMPARE(std::get<QList<NewMessage>>(read).value(0).text, text);
}

void TestRequestChecks::alertBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    // Empty: taken.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("named");
    const QByteArray labels = R"({"alertname": "DiskFull"})";
    const QByteArray summary = R"({"summary": "/var is full"})";
    QTest::newRow("fields the sender adds")
        << AlertBody(R"({"alertname": "DiskFull", "team": "db"})", summary,
                     R"("orgId": 1, "title": "[FIRING:1]", "extra": {"any": [1, 2]}, )")
        << QString() << QString();
    // The message gives the whole path to the field, since with several alerts the bare name would
    // not tell which one is wrong.
    QTest::newRow("a label given twice")
        << AlertBody(R"({"alertname": "DiskFull", "alertname": "Other"})", summary)
        << "duplicate-field"
        << "\"alerts[0].labels.alertname\"";
    QTest::newRow("half a pair in the summary")
        << AlertBody(labels, R"({"summary": "full \udbff"})") << "invalid-text"
        << "\"alerts[0].annotations.summary\"";
    // The body's own braces are the first level and the 63 arrays make 64, the deepest that is
    // taken. The next row adds one array and is refused.
    QTest::newRow("64 levels of nesting")
        << AlertBody(labels, summary,
                     R"("extra": )" + QByteArray(63, '[') + QByteArray(63, ']') + ", ")
        << QString() << QString();
    QTest::newRow("65 levels of nesting")
        << AlertBody(labels, summary,
                     R"("extra": )" + QByteArray(64, '[') + QByteArray(64, ']') + ", ")
        << "invalid-json"
        << "nested too deep";
    QTest::newRow("a line break raw in the summary")
        << AlertBody(labels, "{\"summary\": \"full\n\"}") << "invalid-json"
        << "\"alerts[0].annotations.summary\"";
}

// An alert body keeps to RFC 8259 and has each name once in each object; its fields are
// the sender's business.
void TestRequestChecks::alertBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, named);
    const auto object = ReadJsonObject(JsonPost("/v1/alertmanager", body));
    const auto *problem = std::get_if<RequestProblem>(&object);
    // An empty code means the body must be taken, and then it is also parsed and turned into text,
    // to show that the added fields do no harm there either.
    if (code.isEmpty()) {
        QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
        QString error;
        const auto notification = ParseAlertWebhook(std::get<QJsonObject>(object), &error);
        QVERIFY2(notification, qPrintable(error));
        // One text serves for both rows that are taken: the alert name and summary are the same in
        // them, and neither the "team" label nor "extra" may show up in it.
        QCOMPARE(AlertSmsText(*notification, 160), "[FIRING:1] DiskFull: /var is full");
        return;
    }
    QVERIFY2(problem, "the body was taken");
    QCOMPARE(problem->code, code);
    QVERIFY2(problem->message.contains(named), qPrintable(problem->message));
}

void TestRequestChecks::fingerprints_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    const QByteArray body = R"({"to": "1", "text": "x"})";
    QTest::newRow("another body") << QByteArray("/v1/messages") << QByteArray(R"({"to": "1"})");
    QTest::newRow("the body written otherwise")
        << QByteArray("/v1/messages") << QByteArray(R"({"to":"1","text":"x"})");
    QTest::newRow("another path") << QByteArray("/v1/alertmanager") << body;
    QTest::newRow("a query") << QByteArray("/v1/messages?to=1") << body;
    // The parts would run together into the same bytes but for their lengths.
    QTest::newRow("a byte moved from the path to the body")
        << QByteArray("/v1/message") << "s" + body;
}

// The request is told by its method, path, query and body.
void TestRequestChecks::fingerprints()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    const HttpRequest first = JsonPost("/v1/messages", R"({"to": "1", "text": "x"})");
    HttpRequest other = JsonPost(path.left(path.indexOf('?')), body);
    if (path.contains('?')) {
        // For "/v1/messages?to=1" the "?" is at index 12: the path keeps the 12 characters before
        // it and the query gets "to=1", so this row differs from the first request by its query
        // alone.
        other.query = QUrlQuery(QString::fromLatin1(path.mid(path.indexOf('?') + 1)));
    }
    // Two calls on one request must agree, so nothing that changes between calls may go into the
    // fingerprint.
    QCOMPARE(RequestFingerprint(first), RequestFingerprint(first));
    QCOMPARE(RequestFingerprint(first).size(), 64);
    QVERIFY(RequestFingerprint(other) != RequestFingerprint(first));
}

QTEST_GUILESS_MAIN(TestRequestChecks)
#include "tst_requestchecks.moc"

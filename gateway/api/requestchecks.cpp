/*
 * Turns the body and query of an HTTP request into checked values, or into the RequestProblem that
 * the routes send back as the error answer. A posted message goes through ReadJsonObject, which
 * vets the bytes before parsing them, and then ReadNewMessages, which builds its list only once
 * every field has passed. The first fault found ends the work, so the order of the checks decides
 * which error a client sees. Time, module names and the length limit come in as arguments, and
 * nothing but constants is kept between calls.
 */
#include "gateway/api/requestchecks.h"

#include "gateway/api/strictjson.h"
#include "gateway/http/httpserver.h"
#include "sms/recipientnumber.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

namespace {

RequestProblem BadRequest(const QString &code, const QString &message)
{
    return {400, code, message};
}

RequestProblem BadRequest(const char *code, const QString &message)
{
    return BadRequest(QString::fromLatin1(code), message);
}

// Parameters after ";" and the case are ignored, so "Application/JSON; charset=utf-8" passes. An
// empty value splits into one empty part, which is not JSON.
bool IsJsonContentType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    return type == "application/json";
}

bool IsUtf8(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the body an error; otherwise the decoder
    // would hold its bytes back, waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that converts only when it becomes a QString, so hasError() means
    // nothing until text has been made, though text itself is not used.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// A single text becomes a list of one. An empty array gives an empty list, not nullopt, so that
// the caller can tell "nobody named" from "wrong type"; one item that is not a text spoils the
// whole list.
std::optional<QStringList> TextList(const QJsonValue &value)
{
    if (value.isString()) {
        return QStringList{value.toString()};
    }
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString()) {
            return std::nullopt;
        }
        texts.append(item.toString());
    }
    return texts;
}

// send_at: an RFC 3339 time with its offset (or Z), at most a year ahead; nullopt when absent.
std::variant<std::optional<qint64>, RequestProblem> ReadSendAt(const QJsonObject &body,
                                                               qint64 nowMs)
{
    const QJsonValue value = body.value(QStringLiteral("send_at"));
    if (value.isUndefined() || value.isNull()) {
        return std::optional<qint64>();
    }
    // A date, "T", a time with seconds (a fraction of them too), and the offset from UTC: a
    // time without one would be read in whatever zone the gateway runs in.
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?([Zz]|[+-]\\d{2}:\\d{2})$"));
    // Any value but a string reads as an empty text here, and is refused below.
    const QString text = value.toString();
    // The form also takes a small "t" and "z"; upper-casing gives the parser the standard letters.
    const QDateTime time = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    // 366 days, so a leap year fits: 31,622,400,000 ms, more than 32 bits hold, hence the LL.
    constexpr qint64 MostAheadMs = 366LL * 24 * 3600 * 1000;
    // The form checks only the shape: 2027-02-30T08:00:00Z matches it, and isValid() turns it
    // down. There is no lower bound, as ReadNewMessages takes a past time to mean now.
    if (!value.isString() || !form.match(text).hasMatch() || !time.isValid() ||
        time.toMSecsSinceEpoch() > nowMs + MostAheadMs) {
        return BadRequest("invalid-send-at",
                          QStringLiteral("send_at must be a time such as "
                                         "2027-01-02T08:00:00+08:00, at most a year ahead"));
    }
    // The offset is resolved here: 2027-01-02T08:00:00+08:00 and 2027-01-02T00:00:00Z give the
    // same number.
    return std::optional<qint64>(time.toMSecsSinceEpoch());
}

// valid_for: a whole number of seconds, at least 1, at most a year, counted from fromMs.
std::variant<std::optional<qint64>, RequestProblem> ReadValidFor(const QJsonObject &body,
                                                                 qint64 fromMs)
{
    const QJsonValue value = body.value(QStringLiteral("valid_for"));
    if (value.isUndefined() || value.isNull()) {
        return std::optional<qint64>();
    }
    constexpr double MostSeconds = 366.0 * 24 * 3600;
    const double seconds = value.toDouble(-1);
    // The range is tested before the casts, since converting a double too large for qint64 is
    // undefined. The last test refuses fractions: 1.5 becomes 1, which differs.
    if (!value.isDouble() || seconds < 1 || seconds > MostSeconds || seconds != qint64(seconds)) {
        return BadRequest("invalid-valid-for",
                          QStringLiteral("valid_for must be a whole number of seconds from 1 "
                                         "to a year"));
    }
    // The caller passes the later of now and send_at as fromMs. With now at 1,000,000 and
    // valid_for 60, a send_at of 5,000,000 gives 5,060,000, and one of 400,000 gives 1,060,000.
    return std::optional<qint64>(fromMs + qint64(seconds) * 1000);
}

// A whole number from the query, within least..most; fallback when the key is absent.
std::variant<qint64, RequestProblem> QueryNumber(const QUrlQuery &query, const QString &key,
                                                 qint64 fallback, qint64 least, qint64 most)
{
    // Only a missing key gives the fallback. "limit=" with nothing after it is present, fails to
    // convert and is refused, as is a number too large for qint64.
    if (!query.hasQueryItem(key)) {
        return fallback;
    }
    bool ok = false;
    const qint64 number = query.queryItemValue(key, QUrl::FullyDecoded).toLongLong(&ok);
    if (!ok || number < least || number > most) {
        return BadRequest("invalid-query", QStringLiteral("%1 must be a whole number from %2 to %3")
                                               .arg(key)
                                               .arg(least)
                                               .arg(most));
    }
    return number;
}

} // namespace

std::variant<QJsonObject, RequestProblem> ReadJsonObject(const HttpRequest &request)
{
    if (!IsJsonContentType(request.headers.value("content-type"))) {
        return RequestProblem{415, QStringLiteral("unsupported-media-type"),
                              QStringLiteral("the body must be application/json")};
    }
    // Checked ahead of the parsing, so that a wrong encoding gets a code of its own instead of
    // passing for broken JSON.
    if (!IsUtf8(request.body)) {
        return BadRequest("invalid-utf8", QStringLiteral("the body is not UTF-8"));
    }
    if (const std::optional<JsonFault> fault = StrictJsonFault(request.body)) {
        return BadRequest(fault->code, fault->message);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    // An array such as [1] parses without error, so isObject() is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return BadRequest("invalid-json", QStringLiteral("the body is not a JSON object"));
    }
    return document.object();
}

// Headers are left out, and the body counts byte for byte: the same JSON with its fields in
// another order gives another fingerprint.
QByteArray RequestFingerprint(const HttpRequest &request)
{
    const QString target = request.query.isEmpty()
                               ? request.path
                               : request.path + u'?' + request.query.toString(QUrl::FullyEncoded);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &part : {request.method, target.toUtf8(), request.body}) {
        // POST to /v1/messages with the body {} is hashed as "4:POST12:/v1/messages2:{}".
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    return hash.result().toHex();
}

// One bad number refuses the whole list. A good list comes back as it was given, in order and with
// any duplicates, so a number named twice gets two messages.
std::variant<QStringList, RequestProblem> CheckRecipients(const QStringList &recipients)
{
    if (recipients.isEmpty()) {
        return BadRequest("no-recipient", QStringLiteral("no recipient"));
    }
    for (const QString &number : recipients) {
        const QString problem = RecipientNumberProblem(number);
        if (!problem.isEmpty()) {
            return BadRequest("invalid-recipient", problem);
        }
    }
    return recipients;
}

std::optional<RequestProblem> TextLengthProblem(const QString &text, qsizetype maxLength)
{
    // size() counts UTF-16 code units, so an emoji outside the basic plane counts as two. A text
    // of exactly maxLength passes.
    if (text.size() <= maxLength) {
        return std::nullopt;
    }
    return BadRequest("text-too-long",
                      QStringLiteral("the text has %1 UTF-16 code units; at most %2 are taken")
                          .arg(text.size())
                          .arg(maxLength));
}

std::variant<QList<NewMessage>, RequestProblem> ReadNewMessages(const QJsonObject &body,
                                                                qint64 nowMs,
                                                                const QStringList &modules,
                                                                qsizetype maxTextLength)
{
    // A name the sender mistyped would otherwise drop what it meant (an expiry, a module)
    // without a word.
    static const QStringList fields{QStringLiteral("to"),        QStringLiteral("text"),
                                    QStringLiteral("valid_for"), QStringLiteral("client_ref"),
                                    QStringLiteral("via"),       QStringLiteral("send_at"),
                                    QStringLiteral("urgent")};
    // Names must match exactly, so "To" is refused too.
    for (const QString &name : body.keys()) {
        if (!fields.contains(name)) {
            return BadRequest("unknown-field", QStringLiteral("\"%1\" is no field of a message, "
                                                              "which takes %2")
                                                   .arg(name, fields.join(u", ")));
        }
    }
    const QJsonValue toValue = body.value(QStringLiteral("to"));
    const std::optional<QStringList> to = TextList(toValue);
    // An absent "to" and an empty list count as no recipient. This must come before the test of
    // !to, which an absent value would also meet; null and wrong types are left for that one.
    if (toValue.isUndefined() || (to && to->isEmpty())) {
        return BadRequest("no-recipient", QStringLiteral("no recipient in \"to\""));
    }
    if (!to) {
        return BadRequest("invalid-recipient",
                          QStringLiteral("\"to\" must be a number or a list of numbers"));
    }
    const auto recipients = CheckRecipients(*to);
    if (const auto *problem = std::get_if<RequestProblem>(&recipients)) {
        return *problem;
    }
    const QJsonValue text = body.value(QStringLiteral("text"));
    if (!text.isString() || text.toString().isEmpty()) {
        return BadRequest("empty-text",
                          QStringLiteral("\"text\" must be a text that is not empty"));
    }
    if (const auto problem = TextLengthProblem(text.toString(), maxTextLength)) {
        return *problem;
    }
    const QJsonValue clientRef = body.value(QStringLiteral("client_ref"));
    if (!clientRef.isUndefined() && !clientRef.isNull() && !clientRef.isString()) {
        return BadRequest("invalid-client-ref", QStringLiteral("\"client_ref\" must be a text"));
    }
    const QJsonValue via = body.value(QStringLiteral("via"));
    // A value that is not a string reads as an empty name here, and is refused unless modules
    // holds an empty one.
    if (!via.isUndefined() && !via.isNull() && !modules.contains(via.toString())) {
        return BadRequest("unknown-module", QStringLiteral("\"via\" must name a module: ") +
                                                modules.join(QStringLiteral(", ")));
    }
    const QJsonValue urgent = body.value(QStringLiteral("urgent"));
    if (!urgent.isUndefined() && !urgent.isNull() && !urgent.isBool()) {
        return BadRequest("invalid-urgent", QStringLiteral("\"urgent\" must be true or false"));
    }
    const auto sendAt = ReadSendAt(body, nowMs);
    if (const auto *problem = std::get_if<RequestProblem>(&sendAt)) {
        return *problem;
    }
    const std::optional<qint64> sendAtMs = std::get<std::optional<qint64>>(sendAt);
    // A time already past means now, and the message is valid for its time from now on.
    const auto validFor = ReadValidFor(body, sendAtMs ? qMax(nowMs, *sendAtMs) : nowMs);
    if (const auto *problem = std::get_if<RequestProblem>(&validFor)) {
        return *problem;
    }
    QList<NewMessage> messages;
    for (const QString &number : *to) {
        // The values go in by position, so they must follow the order of NewMessage's fields;
        // several are strings, and a swap would still compile. The empty sixth is the client,
        // which the routes fill in. An absent or null client_ref or via becomes an empty string,
        // and urgent becomes false.
        messages.append({number,
                         text.toString(),
                         clientRef.toString(),
                         std::get<std::optional<qint64>>(validFor),
                         via.toString(),
                         {},
                         sendAtMs,
                         urgent.toBool()});
    }
    return messages;
}

std::variant<Page, RequestProblem> ReadPage(const QUrlQuery &query)
{
    Page page;
    // The defaults of Page serve as fallbacks: a query with none of the keys gives after 0, limit
    // 100, oldest first.
    const auto after = QueryNumber(query, QStringLiteral("after"), page.after, 0,
                                   std::numeric_limits<qint64>::max());
    const auto limit = QueryNumber(query, QStringLiteral("limit"), page.limit, 1, Page::MostListed);
    for (const auto *number : {&after, &limit}) {
        if (const auto *problem = std::get_if<RequestProblem>(number)) {
            return *problem;
        }
    }
    page.after = std::get<qint64>(after);
    // The cast loses nothing, as QueryNumber has held limit to 1..1000.
    page.limit = int(std::get<qint64>(limit));
    const QString order = query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded);
    page.newestFirst = order == u"newest";
    // An absent order also reads as an empty string, so the key's presence is what tells it from
    // "order=", which is refused.
    if (query.hasQueryItem(QStringLiteral("order")) && !page.newestFirst && order != u"oldest") {
        return BadRequest("invalid-query", QStringLiteral("order must be oldest or newest"));
    }
    // Presence counts, not the value: even after=0 is refused with order=newest, whose listing
    // takes only a limit and would drop it silently.
    if (page.newestFirst && query.hasQueryItem(QStringLiteral("after"))) {
        return BadRequest("invalid-query", QStringLiteral("order=newest takes no after"));
    }
    return page;
}

// Any bytes posted to POST /v1/messages as JSON are refused with one of the route's codes, or
// read into messages that are what the route promises and, written back as a body, read again
// as the same messages.

#include "fuzz/fuzzbody.h"
#include "sms/recipientnumber.h"

#include <QDateTime>
#include <QJsonArray>

#include <cstddef>
#include <cstdint>

namespace {

// The only names a message's via may hold; an empty via, meaning none was chosen, is accepted as
// well.
const QStringList Modules{QStringLiteral("module"), QStringLiteral("left")};
constexpr qsizetype MaxTextLength = 1600;
// A fixed clock instead of the real one: an input gives the same result on each run, and both
// readings of a round trip measure their times from the same moment.
constexpr qint64 NowMs = 1767225600000;

// Used for the fuzzed body and for the one written back. A refusal must carry a code from
// ReadBody's list or from the one below, and comes out as nullopt.
std::optional<QList<NewMessage>> Read(const QByteArray &body)
{
    const std::optional<QJsonObject> object = ReadBody("/v1/messages", body);
    if (!object) {
        return std::nullopt;
    }
    const auto read = ReadNewMessages(*object, NowMs, Modules, MaxTextLength);
    if (const auto *problem = std::get_if<RequestProblem>(&read)) {
        RequireKnownProblem(*problem,
                            {"unknown-field", "no-recipient", "invalid-recipient", "empty-text",
                             "text-too-long", "invalid-client-ref", "unknown-module",
                             "invalid-valid-for", "invalid-send-at", "invalid-urgent"});
        return std::nullopt;
    }
    return std::get<QList<NewMessage>>(read);
}

// When the messages may go: their send_at, or now when that is past or not given.
qint64 StartMs(const NewMessage &message)
{
    // A send_at in the past stays in the message as it was given but does not move the start back:
    // with send_at at NowMs - 5000 the start is NowMs.
    return message.sendAtMs ? qMax(NowMs, *message.sendAtMs) : NowMs;
}

// One message per recipient, all of them with the request's one text, reference, expiry,
// module, send_at and urgency.
void RequireWhatTheRoutePromises(const QList<NewMessage> &messages)
{
    Require(!messages.isEmpty(), "a body taken with no message");
    const NewMessage &first = messages.first();
    Require(!first.text.isEmpty() && first.text.size() <= MaxTextLength,
            "a text taken empty or over the limit");
    Require(IsWholeText(first.text) && IsWholeText(first.clientRef),
            "a text taken with half of a surrogate pair");
    Require(first.via.isEmpty() || Modules.contains(first.via), "a message via no module");
    Require(!first.sendAtMs || *first.sendAtMs <= NowMs + 366LL * 24 * 3600 * 1000,
            "a send_at over a year ahead");
    const qint64 start = StartMs(first);
    // The expiry is counted from the start, not from now. The remainder must be 0 because
    // WrittenBack divides by 1000 to get valid_for, and a fraction lost there would change the
    // expiry on the second reading.
    Require(!first.expiresAtMs ||
                (*first.expiresAtMs > start && (*first.expiresAtMs - start) % 1000 == 0),
            "an expiry that is not whole seconds from when the message may go");
    // Comparing each message with the first lets WrittenBack take the shared fields from the first
    // message alone.
    for (const NewMessage &message : messages) {
        Require(RecipientNumberProblem(message.to).isEmpty(), "a recipient that is no number");
        Require(message.text == first.text && message.clientRef == first.clientRef &&
                    message.expiresAtMs == first.expiresAtMs && message.via == first.via &&
                    message.sendAtMs == first.sendAtMs && message.urgent == first.urgent,
                "messages of one request that differ in more than their recipient");
    }
}

// Needs a list that is not empty and whose messages differ only in recipient, so
// RequireWhatTheRoutePromises has to run first. Optional fields are written only when set.
QByteArray WrittenBack(const QList<NewMessage> &messages)
{
    QJsonArray to;
    for (const NewMessage &message : messages) {
        to.append(message.to);
    }
    const NewMessage &first = messages.first();
    QJsonObject body{{QStringLiteral("to"), to}, {QStringLiteral("text"), first.text}};
    if (!first.clientRef.isEmpty()) {
        body.insert(QStringLiteral("client_ref"), first.clientRef);
    }
    if (!first.via.isEmpty()) {
        body.insert(QStringLiteral("via"), first.via);
    }
    if (first.sendAtMs) {
        // Written with milliseconds, since Same compares send_at exactly and a time cut to whole
        // seconds would come back different.
        body.insert(
            QStringLiteral("send_at"),
            QDateTime::fromMSecsSinceEpoch(*first.sendAtMs, Qt::UTC).toString(Qt::ISODateWithMs));
    }
    if (first.expiresAtMs) {
        // Turns the absolute expiry back into a duration. With send_at at NowMs + 60000 and expiry
        // at NowMs + 180000, valid_for is 120; counting from NowMs would give 180 and a later
        // expiry.
        body.insert(QStringLiteral("valid_for"), (*first.expiresAtMs - StartMs(first)) / 1000);
    }
    if (first.urgent) {
        body.insert(QStringLiteral("urgent"), true);
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Order counts, so recipients must come back in the sequence they were written. Given both ends,
// std::equal also returns false for lists of different lengths.
bool Same(const QList<NewMessage> &one, const QList<NewMessage> &other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const NewMessage &a, const NewMessage &b) {
                          return a.to == b.to && a.text == b.text && a.clientRef == b.clientRef &&
                                 a.expiresAtMs == b.expiresAtMs && a.via == b.via &&
                                 a.sendAtMs == b.sendAtMs && a.urgent == b.urgent;
                      });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QList<NewMessage>> messages = Read(body);
    if (!messages) {
        return 0;
    }
    RequireWhatTheRoutePromises(*messages);
    const std::optional<QList<NewMessage>> again = Read(WrittenBack(*messages));
    Require(again && Same(*again, *messages),
            "messages written back as a body do not read as the same messages");
    return 0;
}

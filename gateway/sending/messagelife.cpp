#include "gateway/sending/messagelife.h"

#include "store/outbox.h"

namespace {

constexpr qint64 FirstRetryDelayMs = 2000;
constexpr qint64 LongestRetryDelayMs = 5 * 60 * 1000;

} // namespace

AnswerVerdict JudgeAnswer(const DeviceReport &report)
{
    using Kind = AnswerVerdict::Kind;
    switch (ReadSendAnswer(report).value_or(SendAnswer::Unknown)) {
    case SendAnswer::Sent:
        return {Kind::Sent, {}};
    case SendAnswer::TooLong:
        return {Kind::Failed, QString::fromLatin1(MessageReason::TooLong)};
    case SendAnswer::NetworkTimeout:
        return {Kind::Retry, QString::fromLatin1(MessageReason::ModuleTimeout)};
    case SendAnswer::Busy:
        return {Kind::Retry, QString::fromLatin1(MessageReason::ModuleBusy)};
    case SendAnswer::Failed:
    case SendAnswer::Unknown:
        break;
    }
    return {Kind::Failed, QString::fromLatin1(MessageReason::ModuleFailed)};
}

int TimerWaitMs(qint64 atMs, qint64 nowMs)
{
    constexpr qint64 LongestWaitMs = 3600 * 1000;
    return int(qBound(qint64(0), atMs - nowMs, LongestWaitMs));
}

qint64 RetryDelayMs(int attempt)
{
    qint64 delay = FirstRetryDelayMs;
    for (int i = 1; i < attempt && delay < LongestRetryDelayMs; ++i) {
        delay *= 2;
    }
    return qMin(delay, LongestRetryDelayMs);
}

/*
 * Turns a module's answer into a verdict with a stored reason, and an attempt number into a wait.
 */
#include "gateway/sending/messagelife.h"

#include "store/outbox.h"

AnswerVerdict JudgeAnswer(const DeviceReport &report)
{
    using Kind = AnswerVerdict::Kind;
    // A report that cannot be read as an answer counts as Unknown, and so as failed.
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

std::chrono::milliseconds RetryDelays::after(int attempt) const
{
    std::chrono::milliseconds delay = first;
    // With the defaults, attempt 3 waits 8000 ms; attempt 9 reaches 512000 and is cut to 300000.
    // Stopping at longest also keeps high attempt numbers from overflowing.
    for (int i = 1; i < attempt && delay < longest; ++i) {
        delay *= 2;
    }
    return qMin(delay, longest);
}

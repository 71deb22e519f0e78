#include "gateway/sending/messagelife.h"

#include "store/outbox.h"

AnswerVerdict JudgeAnswer(const DeviceReport &report)
{
    using Kind = AnswerVerdict::Kind;
    if (report.Kind == ReportKind::SendSucceeded) {
        return {Kind::Sent, {}};
    }
    switch (ReadFailureReason(report.FailureCode)) {
    case FailureReason::TooLong:
        return {Kind::Failed, QString::fromLatin1(MessageReason::TooLong)};
    case FailureReason::NetworkTimeout:
        return {Kind::Retry, QString::fromLatin1(MessageReason::ModuleTimeout)};
    case FailureReason::Busy:
        return {Kind::Retry, QString::fromLatin1(MessageReason::ModuleBusy)};
    case FailureReason::ModuleFailed:
    case FailureReason::Unnamed:
        break;
    }
    return {Kind::Failed, QString::fromLatin1(MessageReason::ModuleFailed)};
}

std::chrono::milliseconds RetryDelays::after(int attempt) const
{
    std::chrono::milliseconds delay = first;
    for (int i = 1; i < attempt && delay < longest; ++i) {
        delay *= 2;
    }
    return qMin(delay, longest);
}

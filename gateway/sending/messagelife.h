#pragma once

#include "sms/devicereport.h"

#include <QString>

// The rules of a message's life that do not depend on time or the link: what an answer
// means, and how long to wait before the next attempt.

struct AnswerVerdict
{
    enum class Kind { Sent, Failed, Retry };
    Kind kind = Kind::Sent;
    QString reason;
};

// A success report is sent; "20" is too long and "21" (or any other digit) failed, neither
// worth another try; "22" (the network did not answer the module) and "23" (busy) are tried
// again. Only for SendSucceeded and SendFailed reports.
AnswerVerdict JudgeAnswer(const DeviceReport &report);

// After the attempt-th attempt that reached the module: 2 s, doubling, at most 5 min.
qint64 RetryDelayMs(int attempt);

// The timer's wait from nowMs until atMs: none for a time past, and at most an hour, so that
// a time days away is waited for in steps.
int TimerWaitMs(qint64 atMs, qint64 nowMs);

#pragma once

#include "sms/devicereport.h"

#include <QString>

#include <chrono>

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

// How long to wait before the next attempt: first after the first attempt, doubling with each
// attempt after it, at most longest.
struct RetryDelays
{
    std::chrono::milliseconds first{2000};
    std::chrono::milliseconds longest{5 * 60 * 1000};

    // After the attempt-th attempt that reached the module (1 for the first).
    std::chrono::milliseconds after(int attempt) const;
};

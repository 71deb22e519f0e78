#include "sim/replypolicy.h"

#include "sms/devicereport.h"

std::optional<ReplyPolicy> ReplyPolicy::fromText(const QString &text, int delayMs)
{
    ReplyPolicy policy;
    policy.m_delayMs = delayMs;
    const QString failPrefix = QStringLiteral("fail=");
    if (text == u"ok") {
        policy.m_mode = Mode::Ok;
    } else if (text == u"none") {
        policy.m_mode = Mode::None;
    } else if (text == u"busy") {
        policy.m_mode = Mode::Busy;
    } else if (text.startsWith(failPrefix) && text.size() == failPrefix.size() + 1) {
        policy.m_mode = Mode::Fail;
        policy.m_failureCode = text.back();
    } else {
        return std::nullopt;
    }
    return policy;
}

std::optional<Reply> ReplyPolicy::replyTo(bool earlierPending) const
{
    switch (m_mode) {
    case Mode::Ok:
        return Reply{BuildSuccessReport(), m_delayMs};
    case Mode::Fail:
        return Reply{BuildFailureReport(m_failureCode), m_delayMs};
    case Mode::None:
        return std::nullopt;
    case Mode::Busy:
        if (earlierPending) {
            return Reply{BuildFailureReport(FailureCode(FailureReason::Busy)), 0};
        }
        return Reply{BuildSuccessReport(), m_delayMs};
    }
    return std::nullopt;
}

std::optional<Reply> ReplyPolicy::replyToMalformed() const
{
    if (m_mode == Mode::None) {
        return std::nullopt;
    }
    return Reply{BuildFailureReport(FailureCode(FailureReason::ModuleFailed)), 0};
}

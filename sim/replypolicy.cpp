/*
 * Parses the --reply mode, then decides for each request which report goes back and after what
 * delay. The policy counts nothing itself: the caller says whether a delayed reply is pending and
 * how many requests came before, so the same arguments give the same answer.
 */
#include "sim/replypolicy.h"

#include "sms/devicereport.h"

std::optional<ReplyPolicy> ReplyPolicy::fromText(const QString &text, int delayMs)
{
    ReplyPolicy policy;
    policy.m_delayMs = delayMs;
    // The prefix has 5 units, so only a text of exactly 6 is a fail mode; "fail=10" goes on to
    // readFirst(), which refuses its mode word.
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
    } else if (!policy.readFirst(text)) {
        return std::nullopt;
    }
    return policy;
}

// "busy-first=N" or "none-first=N": a module that is busy, or silent, for a while.
bool ReplyPolicy::readFirst(const QString &text)
{
    const QString count = text.section(u'=', 1);
    bool ok = false;
    m_firstCount = count.toLongLong(&ok);
    // toLongLong() accepts a leading plus sign, which is refused here. Testing ok first keeps
    // front() from being called on an empty count.
    if (!ok || m_firstCount < 1 || count.front() == u'+') {
        return false;
    }
    const QString mode = text.section(u'=', 0, 0);
    m_mode = mode == u"busy-first" ? Mode::BusyFirst : Mode::NoneFirst;
    return mode == u"busy-first" || mode == u"none-first";
}

std::optional<Reply> ReplyPolicy::replyTo(bool earlierPending, qint64 earlierRequests) const
{
    // With busy-first=2 the requests numbered 0 and 1 are refused, and number 2 is the first to
    // succeed.
    const bool first = earlierRequests < m_firstCount;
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
    case Mode::BusyFirst:
        return Reply{first ? BuildFailureReport(FailureCode(FailureReason::Busy))
                           : BuildSuccessReport(),
                     m_delayMs};
    case Mode::NoneFirst:
        return first ? std::nullopt : std::optional(Reply{BuildSuccessReport(), m_delayMs});
    }
    return std::nullopt;
}

std::optional<Reply> ReplyPolicy::replyToMalformed() const
{
    // Only none is silent here; none-first=N answers a malformed request even among its first N.
    if (m_mode == Mode::None) {
        return std::nullopt;
    }
    return Reply{BuildFailureReport(FailureCode(FailureReason::ModuleFailed)), 0};
}

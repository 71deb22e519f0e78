#pragma once

#include <QChar>
#include <QString>

#include <optional>

// One report to send back for a request, after delayMs milliseconds (0: at once).
struct Reply
{
    QString report;
    int delayMs = 0;
};

// How the simulated module answers send requests (--reply and --delay).
class ReplyPolicy
{
public:
    enum class Mode { Ok, Fail, None, Busy };

    // "ok", "fail=N" (N one UTF-16 code unit), "none" or "busy"; nullopt for anything else.
    static std::optional<ReplyPolicy> fromText(const QString &text, int delayMs = 0);

    // The answer to a well-formed request. earlierPending tells whether a delayed reply to
    // an earlier request has not gone out yet. nullopt: no answer.
    std::optional<Reply> replyTo(bool earlierPending) const;

    // A request that cannot be taken apart is one the module could not send, so it reports
    // failure ("21") at once; a silent module stays silent.
    std::optional<Reply> replyToMalformed() const;

    Mode mode() const { return m_mode; }
    int delayMs() const { return m_delayMs; }

private:
    Mode m_mode = Mode::Ok;
    QChar m_failureCode;
    int m_delayMs = 0;
};

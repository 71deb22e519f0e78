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
    enum class Mode { Ok, Fail, None, Busy, BusyFirst, NoneFirst };

    // "ok", "fail=N" (N one UTF-16 code unit), "none", "busy", "busy-first=N" or
    // "none-first=N" (N a count from 1); nullopt for anything else.
    static std::optional<ReplyPolicy> fromText(const QString &text, int delayMs = 0);

    // The answer to a well-formed request. earlierPending tells whether a delayed reply to
    // an earlier request has not gone out yet; earlierRequests counts the well-formed requests
    // answered before this one. nullopt: no answer.
    std::optional<Reply> replyTo(bool earlierPending, qint64 earlierRequests = 0) const;

    // A request that cannot be taken apart is one the module could not send, so it reports
    // failure ("21") at once; a silent module stays silent.
    std::optional<Reply> replyToMalformed() const;

    Mode mode() const { return m_mode; }
    int delayMs() const { return m_delayMs; }

private:
    bool readFirst(const QString &text);

    Mode m_mode = Mode::Ok;
    QChar m_failureCode;
    // BusyFirst and NoneFirst: how many requests get "23" or no answer before the rest get "1".
    qint64 m_firstCount = 0;
    int m_delayMs = 0;
};

#pragma once

#include "store/outbox.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How many requests a module's SIM may be handed within a window of time, as its carrier caps
// them: count within the last windowMs.
struct ModuleLimit
{
    int count = 0;
    qint64 windowMs = 0;
};

// "30/minute,200/hour,1000/day": any of the three, each at most once; nullopt with the reason
// in error otherwise.
std::optional<QList<ModuleLimit>> ParseModuleLimits(const QString &text, QString *error);

// The hours in which a module sends what is not urgent, "HH:MM-HH:MM" in the gateway's local
// time (TZ), the end not in it; a window whose end is before its start runs across
// midnight. It is read off the local clock: on the night the clocks go back the repeated
// hour counts twice, and a start the clocks skip opens the window at the first minute after
// the gap.
class SendWindow
{
public:
    // nullopt with the reason in error for another form or an empty window (start == end).
    static std::optional<SendWindow> parse(const QString &text, QString *error);

    bool isOpen(qint64 nowMs) const;
    // The first time at or after nowMs that the window is open.
    qint64 opensAt(qint64 nowMs) const;
    QString text() const;

private:
    SendWindow(int startMinute, int endMinute) : m_start(startMinute), m_end(endMinute) {}
    bool containsMinute(int minuteOfDay) const;
    qint64 followClock(qint64 nowMs) const;

    // Minutes after local midnight.
    int m_start = 0;
    int m_end = 0;
};

// What holds a module's messages back: its limits and its send window, none by default.
struct SendingRules
{
    QList<ModuleLimit> limits;
    std::optional<SendWindow> window;
};

// "at most 30/minute, 1000/day; sends 08:00-21:00 local time", as the log says it; empty for
// no rules.
QString SendingRulesText(const SendingRules &rules);

// How this gateway's modules hold messages back, as their senders last found them: the
// rules, and when the limits let each send again (as the sender last counted).
struct ModuleHold
{
    QString module;
    SendingRules rules;
    std::optional<qint64> limitedUntilMs;
};

// Why a queued message (through via, or through any of the modules when via is empty) waits
// at nowMs: nullopt when some module that may take it sends now, or when via names a module
// of another gateway. An urgent message passes the send windows, never a limit. Of several
// modules that all wait, the one that may send first.
std::optional<MessageWait> WaitOf(const QList<ModuleHold> &modules, const QString &via, bool urgent,
                                  qint64 nowMs);

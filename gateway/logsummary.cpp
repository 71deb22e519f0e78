#include "gateway/logsummary.h"

#include <algorithm>
#include <climits>

LogSummary::LogSummary(const Clock &clock, Writer write, QObject *parent)
    : QObject(parent), m_clock(clock), m_write(std::move(write)), m_flushTimer(clock)
{
    connect(&m_flushTimer, &ClockTimer::timeout, this, &LogSummary::flush);
}

void LogSummary::note(const QString &kind, const QString &subject, const QString &line)
{
    const qint64 now = m_clock.nowMs();
    const QString key = keyOf(kind, subject);
    const auto known = m_tallies.find(key);
    if (known == m_tallies.end()) {
        m_tallies.insert(key, Tally{now, 0, QString()});
        m_write(line);
    } else {
        known->latest = line;
        ++known->unwritten;
        if (now - known->lineWrittenMs >= IntervalMs)
            writeCount(*known, now);
    }
    // A running timer is already due no later than anything this event adds.
    if (!m_flushTimer.isActive())
        scheduleFlush();
}

// A subject already followed keeps its own count; a new one past the bound shares its kind's.
QString LogSummary::keyOf(const QString &kind, const QString &subject) const
{
    const QString key = kind + u'\n' + subject;
    if (m_tallies.size() < MaxSubjects || m_tallies.contains(key))
        return key;
    return kind + u'\n';
}

void LogSummary::flush()
{
    const qint64 now = m_clock.nowMs();
    for (auto it = m_tallies.begin(); it != m_tallies.end();) {
        const bool over = now - it->lineWrittenMs >= IntervalMs;
        if (over && it->unwritten > 0) {
            writeCount(*it, now);
        } else if (over) {
            // Quiet for a minute: its next event is a first again.
            it = m_tallies.erase(it);
            continue;
        }
        ++it;
    }
    scheduleFlush();
}

void LogSummary::writeCount(Tally &tally, qint64 nowMs)
{
    const QString times = tally.unwritten == 1 ? QStringLiteral("once")
                                               : QStringLiteral("%1 times").arg(tally.unwritten);
    m_write(QStringLiteral("%1; %2 in the %3 s since the last such line")
                .arg(tally.latest, times)
                .arg((nowMs - tally.lineWrittenMs) / 1000));
    tally.lineWrittenMs = nowMs;
    tally.unwritten = 0;
    tally.latest.clear();
}

// The timer comes when the first minute is over; a tally written meanwhile is simply not due.
void LogSummary::scheduleFlush()
{
    if (m_tallies.isEmpty()) {
        m_flushTimer.stop();
        return;
    }
    qint64 due = LLONG_MAX;
    for (const Tally &tally : std::as_const(m_tallies))
        due = std::min(due, tally.lineWrittenMs + IntervalMs);
    m_flushTimer.startAt(due);
}

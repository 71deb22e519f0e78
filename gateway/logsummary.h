#pragma once

#include "gateway/clock.h"
#include "gateway/eventlog.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// Lines about events that a peer can repeat without end (a push refused, a connection cut, a
// link lost), so that it cannot flood the journal: the first event of a kind and subject is
// written at once; those that follow within a minute of the last line are counted, and once
// the minute is over the latest of them is written with the count.
class LogSummary : public QObject
{
    Q_OBJECT
public:
    using Writer = std::function<void(const QString &line)>;

    static constexpr qint64 IntervalMs = 60000;
    // Kinds and subjects followed at once; past it, the events of a new subject are summarised
    // together under their kind, so that many subjects cannot flood the journal either.
    static constexpr int MaxSubjects = 256;

    explicit LogSummary(const Clock &clock, Writer write = LogEvent, QObject *parent = nullptr);

    void note(const QString &kind, const QString &subject, const QString &line);
    // Writes the count of every kind and subject whose minute is over; its timer calls it.
    void flush();

private:
    struct Tally
    {
        qint64 lineWrittenMs = 0;
        int unwritten = 0;
        QString latest;
    };

    QString keyOf(const QString &kind, const QString &subject) const;
    void writeCount(Tally &tally, qint64 nowMs);
    void scheduleFlush();

    const Clock &m_clock;
    Writer m_write;
    QHash<QString, Tally> m_tallies;
    ClockTimer m_flushTimer;
};

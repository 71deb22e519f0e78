#pragma once

#include "link/keptopenlink.h"
#include "link/linksettings.h"
#include "sms/devicereport.h"

#include <QObject>
#include <QString>
#include <QTimer>

// A line of the log that a peer can make the gateway repeat without end (a connection turned
// away, bytes that are not a report): the first is written at once; those that follow within
// a minute of the last line written are counted, and once that minute is over the latest of
// them is written with the count. After a quiet minute the next is a first again.
class RepeatedLogLine
{
public:
    static constexpr int IntervalMs = 60000;

    RepeatedLogLine();
    void note(const QString &line);

private:
    void minuteOver();

    QTimer m_minute;
    int m_unwritten = 0;
    QString m_latest;
};

// One module's link, kept open all the time (KeptOpenLink), with its name, what the gateway's
// log says of it, and the reports it brings.
class ModuleLink : public QObject
{
    Q_OBJECT
public:
    ModuleLink(const QString &name, const LinkSettings &settings, QObject *parent = nullptr);

    // False (with the reason in error) when the UDP port cannot be bound.
    bool start(QString *error) { return m_link.start(error); }
    void stop();
    bool isUp() const { return m_link.isUp(); }
    // When the link last went up or down, or, before that, when it was made.
    qint64 changedAtMs() const { return m_changedAtMs; }
    const QString &name() const { return m_name; }
    // False when the bytes could not be handed to the link.
    bool send(const QByteArray &bytes) { return m_link.send(bytes); }
    // The name and the link, as the log writes them: "left (TCP 192.168.1.100:1234)".
    QString text() const;
    // The peer at the module's address sent bytes that are no report of a module (none that
    // can be taken apart, or one of no known kind), and no report since: the address may well
    // be another program's.
    bool notAModule() const { return m_notAModule; }

signals:
    void up();
    void down();
    // Every report of a known kind, in the order they came.
    void reportArrived(const DeviceReport &report);
    // A delivery that carried no report of a known kind.
    void unreadable();

private:
    void linkUp();
    void logUp();
    void linkLost(const QString &why, bool turnedAway, int delayMs);
    // The link's reader: emits the report that arrival carries; false when it carries none of
    // a known kind.
    bool read(const Arrival &arrival);
    // A connection made after one was turned away proved good: its up is logged now.
    void provedGood();

    QString m_name;
    KeptOpenLink m_link;
    qint64 m_changedAtMs = 0;
    bool m_notAModule = false;
    // The last connection was turned away: the next one's up is logged only once it brings a
    // report or lasts, so that a module serving another program does not fill the log with
    // ups and downs.
    bool m_turnedAway = false;
    QTimer m_steady;
    RepeatedLogLine m_turnedAwayLines;
    RepeatedLogLine m_unreadableLines;
};

#pragma once

#include "gateway/clock.h"
#include "gateway/logsummary.h"
#include "link/keptopenlink.h"
#include "link/linksettings.h"
#include "sms/devicereport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The report texts one delivery from the module holds, in order. A send answer is "1", or "2"
// and its code, and nothing meaningful follows it; when the whole head of an incoming report
// follows instead ("0", two digits n, n characters, two digits t, t characters), the module
// wrote the two at once, and they are two reports. Anything else is one report, as the
// module's format has it: an incoming text runs to the end of the delivery, so two incoming
// SMS in one delivery stay one.
QStringList SplitDelivery(const QString &delivery);

// One module's link, kept open all the time (KeptOpenLink), with its name, what the gateway's
// log says of it, and the reports it brings.
class ModuleLink : public QObject
{
    Q_OBJECT
public:
    ModuleLink(const QString &name, const LinkSettings &settings, const Clock &clock,
               QObject *parent = nullptr);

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
    // The link's reader: emits the reports that arrival carries; false when it carries none
    // of a known kind.
    bool read(const Arrival &arrival);
    void notAModule(const Arrival &arrival);
    // A connection made after one was turned away proved good: its up is logged now.
    void provedGood();

    QString m_name;
    const Clock &m_clock;
    KeptOpenLink m_link;
    qint64 m_changedAtMs = 0;
    bool m_notAModule = false;
    // The last connection was turned away: the next one's up is logged only once it brings a
    // report or lasts, so that a module serving another program does not fill the log with
    // ups and downs.
    bool m_turnedAway = false;
    QTimer m_steady;
    // Being turned away, and bytes that are no report: lines a peer can repeat without end.
    LogSummary m_repeated;
};

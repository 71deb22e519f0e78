#pragma once

#include "link/keptopenlink.h"
#include "link/linksettings.h"
#include "sms/devicereport.h"

#include <QObject>
#include <QString>
#include <QStringList>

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

signals:
    void up();
    void down();
    // Every report that could be taken apart, in the order they came.
    void reportArrived(const DeviceReport &report);

private:
    void linkUp();
    // The link's reader: emits the reports that arrival carries; false when it carries none.
    bool read(const Arrival &arrival);

    QString m_name;
    KeptOpenLink m_link;
    qint64 m_changedAtMs = 0;
};

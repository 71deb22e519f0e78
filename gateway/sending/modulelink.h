#pragma once

#include "link/linksettings.h"
#include "link/reconnectdelay.h"
#include "link/winsock.h"
#include "sms/devicereport.h"

#include <QObject>
#include <QString>
#include <QTimer>

// The link to the module, kept open all the time. Over TCP it connects again, after a delay
// that grows as ReconnectDelay says, whenever the connection fails or the module ends it; a UDP
// socket is bound once and counts as up from then on.
class ModuleLink : public QObject
{
    Q_OBJECT
public:
    ModuleLink(const QString &name, const LinkSettings &settings, QObject *parent = nullptr);

    // False (with the reason in error) when the UDP port cannot be bound.
    bool start(QString *error);
    void stop();
    bool isUp() const { return m_up; }
    // When the link last went up or down, or, before that, when it was made.
    qint64 changedAtMs() const { return m_changedAtMs; }
    const QString &name() const { return m_name; }
    // False when the bytes could not be handed to the link.
    bool send(const QByteArray &bytes);
    // The name and the link, as the log writes them: "left (TCP 192.168.1.100:1234)".
    QString text() const;

signals:
    void up();
    void down();
    // Every report that could be taken apart, in the order they came.
    void reportArrived(const DeviceReport &report);

private:
    void connectNow();
    void connected();
    void connectionLost(const QString &why);
    void errorRaised(qint16 number, const QString &description);
    void dataArrived();
    void setUp(bool up);

    QString m_name;
    LinkSettings m_settings;
    Winsock m_winsock;
    QTimer m_reconnect;
    ReconnectDelay m_delay;
    bool m_up = false;
    qint64 m_changedAtMs = 0;
    bool m_stopped = false;
};

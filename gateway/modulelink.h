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
    explicit ModuleLink(const LinkSettings &settings, QObject *parent = nullptr);

    // False (with the reason in error) when the UDP port cannot be bound.
    bool start(QString *error);
    void stop();
    bool isUp() const { return m_up; }
    // When the link last went up or down, or when it was made; milliseconds since 1970 UTC.
    qint64 sinceMs() const { return m_sinceMs; }
    // False when the bytes could not be handed to the link.
    bool send(const QByteArray &bytes);
    QString text() const;

signals:
    void up();
    void down();
    // Every report that could be taken apart, in the order they came.
    void reportArrived(const DeviceReport &report);

private:
    void setUp(bool up);
    void connectNow();
    void connected();
    void connectionLost(const QString &why);
    void errorRaised(qint16 number, const QString &description);
    void dataArrived();

    LinkSettings m_settings;
    Winsock m_winsock;
    QTimer m_reconnect;
    ReconnectDelay m_delay;
    bool m_up = false;
    bool m_stopped = false;
    qint64 m_sinceMs;
};

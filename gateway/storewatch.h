#pragma once

#include "gateway/clock.h"
#include "store/database.h"

#include <QObject>
#include <QTcpSocket>

// Finds out when the store answers again after a part of the gateway found it away (a
// database server that restarted, or the network to it down): it is asked again, its
// connection opened anew when that is gone, after a delay that doubles from FirstDelayMs up to
// LongestDelayMs; back() once it answers. Meanwhile the module links stay up.
class StoreWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstDelayMs = 250;
    static constexpr int LongestDelayMs = 5000;
    // How long a server gets to take the watch's own connection.
    static constexpr int ProbeTimeoutMs = 5000;

    StoreWatch(StoreDatabase &database, const StoreLocation &where, const Clock &clock,
               QObject *parent = nullptr);

    // A statement failed: the store may be away.
    void troubled();
    bool isAway() const { return m_away; }

signals:
    void back();

private:
    void check();
    void probeEnded(const QString &why);
    void reconnect();
    void askNow();
    void tryLater();

    StoreDatabase &m_database;
    StoreLocation m_where;
    QTcpSocket m_probe;
    ClockTimer m_probeTimeout;
    ClockTimer m_again;
    int m_delayMs = FirstDelayMs;
    bool m_away = false;
};

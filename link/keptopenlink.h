#pragma once

#include "link/arrival.h"
#include "link/linksettings.h"
#include "link/reconnectdelay.h"
#include "link/winsock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The link to the module as the programs without a window keep it open. Over TCP it connects
// again, after a delay that grows as ReconnectDelay says, whenever an attempt fails or the
// module ends the connection; a UDP socket is bound once and counts as up from then on.
//
// It writes nothing itself: it tells what happens by its signals, and each program says it in
// its own words where its messages go (telvor on standard error, the gateway in its log).
class KeptOpenLink : public QObject
{
    Q_OBJECT
public:
    // Takes one delivery apart and hands it on; true when it carried a report, which makes
    // the connection a good one.
    using Reader = std::function<bool(const Arrival &arrival)>;

    KeptOpenLink(const LinkSettings &settings, Reader reader, QObject *parent = nullptr);

    // Opens the link: TCP starts connecting, UDP binds. False, with the reason in error,
    // when the UDP port cannot be bound.
    bool start(QString *error);
    // Closes the link for good; nothing is emitted after it.
    void stop();
    bool isUp() const { return m_up; }
    // False when the bytes could not be handed to the link.
    bool send(const QByteArray &bytes);
    const LinkSettings &settings() const { return m_settings; }
    // UDP: the port bound, a system-picked one when the settings say 0.
    quint16 localPort() const { return quint16(m_winsock.LocalPort()); }

signals:
    // TCP: connected; UDP: bound.
    void up();
    // The link was up and is not any more; lost() has said why.
    void down();
    // TCP: an attempt failed or the connection ended, and the next attempt comes after
    // delayMs. why is the error line text (the window's text and its English description),
    // or "the module ended the connection". turnedAway: the module ended a connection that
    // brought nothing and did not last, as it does to every client but the one it serves (a
    // peer that sent bytes answered, whatever they were).
    void lost(const QString &why, bool turnedAway, int delayMs);
    // UDP: an error the socket met; the socket stays bound.
    void failed(const QString &errorText);

private:
    void connectNow();
    void connected();
    void connectionLost(const QString &why, bool turnedAway);
    void errorRaised(qint16 number, const QString &description);

    LinkSettings m_settings;
    Reader m_reader;
    Winsock m_winsock;
    QTimer m_reconnect;
    ReconnectDelay m_delay;
    bool m_up = false;
    bool m_stopped = false;
    // The connection brought bytes, a report or not.
    bool m_brought = false;
};

// What a program says of a connection that was turned away (KeptOpenLink::lost), as telvor
// and the gateway both say it.
QString ServingAnotherProgramText();

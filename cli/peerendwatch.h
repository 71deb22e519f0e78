#pragma once

#include <QObject>
#include <QTimer>

class Winsock;

// Tells when the module has ended a TCP connection. The endpoint shows that only in its
// State (8, peer closed) and raises no event for it, so the state is looked at a few times
// a second while a connection is up: a cost that does not grow with anything.
class PeerEndWatch : public QObject
{
    Q_OBJECT
public:
    explicit PeerEndWatch(const Winsock *winsock, QObject *parent = nullptr);

    // Watches from now until the end is seen or stop() is called.
    void start();
    void stop();

signals:
    void peerEnded();

private:
    void look();

    const Winsock *m_winsock = nullptr;
    QTimer m_timer;
    bool m_seenOnce = false;
};

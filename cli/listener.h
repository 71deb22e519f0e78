#pragma once

#include "cli/commandline.h"
#include "cli/output.h"
#include "link/reconnectdelay.h"
#include "link/winsock.h"

#include <QObject>
#include <QTimer>

class ExecRunner;

// telvor listen: prints every report of the module as it arrives and hands each incoming
// message to the --exec runner. Over TCP it connects again, after a growing delay, whenever
// the connection fails or the module ends it; over UDP it stays bound.
class Listener : public QObject
{
    Q_OBJECT
public:
    // runner may be null (no --exec).
    Listener(const ListenOptions &options, const Console &console, ExecRunner *runner,
             QObject *parent = nullptr);

    // False when the UDP port cannot be bound; standard error says why.
    bool start();
    void stop();

private:
    void connectNow();
    void connected();
    void connectionLost(const QString &why);
    // errorText: the error box text with its English description (BuildErrorLineText).
    void errorRaised(const QString &errorText);
    void dataArrived();

    ListenOptions m_options;
    Console m_console;
    ExecRunner *m_runner = nullptr;
    Winsock m_winsock;
    QTimer m_reconnect;
    ReconnectDelay m_delay;
};

#pragma once

#include "cli/commandline.h"
#include "cli/output.h"
#include "link/winsock.h"

#include <QElapsedTimer>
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
    static constexpr int FirstDelayMs = 500;
    static constexpr int LongestDelayMs = 30000;
    // A connection that lasted this long, or brought a report, was a good one: the next
    // delay starts again from the first.
    static constexpr int SteadyConnectionMs = 10000;

    // runner may be null (no --exec).
    Listener(const ListenOptions &options, const Console &console, ExecRunner *runner,
             QObject *parent = nullptr);

    // False when the UDP port cannot be bound; standard error says why.
    bool start();
    void stop();

private:
    void connectNow();
    void connected();
    // Whether the connection brought a report or lasted SteadyConnectionMs.
    bool wasSteady() const;
    void connectionLost(const QString &why);
    // errorBoxText: the error as the window's error box shows it.
    void errorRaised(const QString &errorBoxText);
    void dataArrived();

    ListenOptions m_options;
    Console m_console;
    ExecRunner *m_runner = nullptr;
    Winsock m_winsock;
    QTimer m_reconnect;
    QElapsedTimer m_connectedFor;
    bool m_heardOnConnection = false;
    int m_delayMs = FirstDelayMs;
};

#pragma once

#include "cli/commandline.h"
#include "cli/output.h"
#include "link/keptopenlink.h"

#include <QObject>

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
    void linkUp();
    // The link's reader: prints the report that arrival carries and hands an incoming
    // message to the runner; false when it carries no report.
    bool show(const Arrival &arrival);

    ListenOptions m_options;
    Console m_console;
    ExecRunner *m_runner = nullptr;
    KeptOpenLink m_link;
};

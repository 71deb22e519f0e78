#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class Winsock;

// The window's controls that the log handler writes.
struct LogControls
{
    QLineEdit *TxtIP = nullptr;
    QLineEdit *TxtRemotePort = nullptr;
    QPlainTextEdit *TxtRecvInfo = nullptr;
};

// Turns every delivery from the module into the sender's address in TxtIP and
// TxtRemotePort and, when it can be taken apart as a report, one line of the log TxtRecvInfo.
// The lines of one turn's deliveries go into the pane in one insert when the endpoint says
// the turn's deliveries are done, so that at the end of each turn the pane holds what one
// append per delivery would have given, and a burst costs one layout per turn instead of one
// per line. The log keeps at most its newest MaxLogLines lines and drops the oldest beyond
// them, as a terminal does, so that a peer that keeps sending cannot grow the window without
// end.
class LogControl : public QObject
{
    Q_OBJECT
public:
    LogControl(Winsock *winsock, const LogControls &controls, QObject *parent);

    // Appends line (ending in CR LF) after whatever the log holds, puts the caret at the
    // end and scrolls to it. The cost does not depend on the length of the log.
    void AppendLog(const QString &line);

    // Far more than an operator's day of reports; a full log takes about 30 MiB (bench_log).
    static constexpr int MaxLogLines = 100000;
    // Dropped beyond the excess whenever the log goes past its bound, so that dropping costs
    // one removal per that many lines rather than one per line.
    static constexpr int LinesDroppedAhead = 1000;

public slots:
    void Winsock1_DataArrival();
    void Winsock1_DataArrivalsDone();

private:
    Winsock *Winsock1 = nullptr;
    LogControls m_controls;
    QString m_turnLines;
};

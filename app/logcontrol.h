#pragma once

#include <QObject>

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
class LogControl : public QObject
{
    Q_OBJECT
public:
    LogControl(Winsock *winsock, const LogControls &controls, QObject *parent);

    // Appends line (ending in CR LF) after whatever the log holds, puts the caret at the
    // end and scrolls to it. The cost does not depend on the length of the log.
    void AppendLog(const QString &line);

public slots:
    void Winsock1_DataArrival();

private:
    Winsock *Winsock1 = nullptr;
    LogControls m_controls;
};

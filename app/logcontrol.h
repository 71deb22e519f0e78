#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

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
// per line. While lines keep coming the window is repainted at most every RepaintIntervalMs:
// each delivery also rewrites TxtIP and TxtRemotePort and moves the log's scroll bar, and a
// repaint of the window per turn would cost more than the lines themselves.
class LogControl : public QObject
{
    Q_OBJECT
public:
    LogControl(Winsock *winsock, const LogControls &controls, QObject *parent);

    // Appends line (ending in CR LF) after whatever the log holds, puts the caret at the
    // end and scrolls to it. The cost does not depend on the length of the log.
    void AppendLog(const QString &line);

    static constexpr int RepaintIntervalMs = 16;

public slots:
    void Winsock1_DataArrival();
    void Winsock1_DataArrivalsDone();

private:
    void paceRepaint();
    void repaintHeldBack();

    Winsock *Winsock1 = nullptr;
    LogControls m_controls;
    QString m_turnLines;
    QTimer m_repaintPause;
    bool m_repaintHeld = false;
};

#include "app/logcontrol.h"

#include "app/textbox.h"
#include "link/arrival.h"
#include "link/winsock.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

LogControl::LogControl(Winsock *winsock, const LogControls &controls, QObject *parent)
    : QObject(parent), Winsock1(winsock), m_controls(controls)
{
    connect(Winsock1, &Winsock::DataArrival, this, &LogControl::Winsock1_DataArrival);
    connect(Winsock1, &Winsock::DataArrivalsDone, this, &LogControl::Winsock1_DataArrivalsDone);
    m_repaintPause.setSingleShot(true);
    m_repaintPause.setInterval(RepaintIntervalMs);
    connect(&m_repaintPause, &QTimer::timeout, this, &LogControl::repaintHeldBack);
}

void LogControl::Winsock1_DataArrival()
{
    const Arrival arrival = TakeArrival(*Winsock1);
    m_controls.TxtIP->setText(arrival.address);
    m_controls.TxtRemotePort->setText(QString::number(arrival.port));
    const std::optional<DeviceReport> report = ReadDeviceReport(arrival.data);
    if (!report)
        return;
    m_turnLines += ReportLineText(*report) + CrLf;
}

void LogControl::Winsock1_DataArrivalsDone()
{
    if (m_turnLines.isEmpty())
        return;
    AppendLog(std::exchange(m_turnLines, {}));
    paceRepaint();
}

void LogControl::AppendLog(const QString &line)
{
    QPlainTextEdit *log = m_controls.TxtRecvInfo;
    QTextDocument *document = log->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // Plain insertion: markup in a report is shown as the characters it is made of.
    end.insertText(WithEditorLineBreaks(line));
    // Ctrl+Z in the pane must not take back a report; this also keeps the undo history
    // from growing with every line.
    document->clearUndoRedoStacks();
    log->setTextCursor(end);
    log->ensureCursorVisible();
}

// The first append after a quiet spell is painted at once; later ones within the interval
// wait for its end, so that a steady stream costs one paint per interval.
void LogControl::paceRepaint()
{
    if (!m_repaintPause.isActive()) {
        m_repaintPause.start();
        return;
    }
    if (!m_repaintHeld) {
        m_controls.TxtRecvInfo->window()->setUpdatesEnabled(false);
        m_repaintHeld = true;
    }
}

void LogControl::repaintHeldBack()
{
    if (!m_repaintHeld)
        return;
    m_repaintHeld = false;
    // Enabling updates repaints the whole window; message boxes, windows of their own, were
    // never held.
    m_controls.TxtRecvInfo->window()->setUpdatesEnabled(true);
    m_repaintPause.start();
}

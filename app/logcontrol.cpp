#include "app/logcontrol.h"

#include "app/textbox.h"
#include "link/winsock.h"
#include "sms/devicereport.h"
#include "sms/wiretext.h"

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
}

void LogControl::Winsock1_DataArrival()
{
    QByteArray bytes;
    Winsock1->GetData(bytes);
    m_controls.TxtIP->setText(Winsock1->RemoteHostIP());
    m_controls.TxtRemotePort->setText(QString::number(Winsock1->RemotePort()));
    const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(bytes));
    if (!report)
        return;
    m_turnLines += FormatReportLine(*report);
}

void LogControl::Winsock1_DataArrivalsDone()
{
    if (m_turnLines.isEmpty())
        return;
    AppendLog(std::exchange(m_turnLines, {}));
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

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

namespace {

// Leaves box showing text, with the caret at its end, as setText does; a text already shown
// is not laid out again, and most deliveries come from the address already shown.
void showText(QLineEdit *box, const QString &text)
{
    if (box->text() == text)
        box->end(false);
    else
        box->setText(text);
}

} // namespace

LogControl::LogControl(Winsock *winsock, const LogControls &controls, QObject *parent)
    : QObject(parent), Winsock1(winsock), m_controls(controls)
{
    connect(Winsock1, &Winsock::DataArrival, this, &LogControl::Winsock1_DataArrival);
    connect(Winsock1, &Winsock::DataArrivalsDone, this, &LogControl::Winsock1_DataArrivalsDone);
    // The bound also turns the log's undo history off: Ctrl+Z in the pane never takes back
    // a report, and the history does not grow with every line.
    m_controls.TxtRecvInfo->setMaximumBlockCount(MaxLogLines);
}

void LogControl::Winsock1_DataArrival()
{
    QByteArray bytes;
    Winsock1->GetData(bytes);
    showText(m_controls.TxtIP, Winsock1->RemoteHostIP());
    showText(m_controls.TxtRemotePort, QString::number(Winsock1->RemotePort()));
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
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    // Plain insertion: markup in a report is shown as the characters it is made of.
    end.insertText(WithEditorLineBreaks(line));
    // A caret that was at the end has moved on with the insertion; putting it there again
    // would only lay out and repaint the lines around it once more.
    if (log->textCursor() != end)
        log->setTextCursor(end);
    log->ensureCursorVisible();
}

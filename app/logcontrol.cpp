#include "app/logcontrol.h"

#include "app/textbox.h"
#include "link/arrival.h"
#include "link/winsock.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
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

// Shows the pane's last page. Left to itself, the pane finds the new top line by laying out
// every line from the old top down to it, up to two pages of lines that a burst scrolls past
// unseen; while the viewport's updates are off it just takes the line the scroll bar names.
// No event is handled in between, and turning them on marks the whole viewport for the next
// paint, so nothing is left unpainted.
void scrollToEnd(QPlainTextEdit *log)
{
    QScrollBar *bar = log->verticalScrollBar();
    if (bar->value() == bar->maximum())
        return;
    QWidget *viewport = log->viewport();
    viewport->setUpdatesEnabled(false);
    bar->setValue(bar->maximum());
    viewport->setUpdatesEnabled(true);
}

// Removes the oldest lines beyond the bound, and LinesDroppedAhead more, in one removal that
// selects them by position: moving a cursor over them block by block, as QTextDocument's own
// maximum block count does, would lay out each line only to remove it.
void dropOldestLines(QTextDocument *document)
{
    const int excess = document->blockCount() - LogControl::MaxLogLines;
    if (excess <= 0)
        return;
    QTextCursor oldest(document);
    oldest.setPosition(
        document->findBlockByNumber(excess + LogControl::LinesDroppedAhead).position(),
        QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}

} // namespace

LogControl::LogControl(Winsock *winsock, const LogControls &controls, QObject *parent)
    : QObject(parent), Winsock1(winsock), m_controls(controls)
{
    connect(Winsock1, &Winsock::DataArrival, this, &LogControl::Winsock1_DataArrival);
    connect(Winsock1, &Winsock::DataArrivalsDone, this, &LogControl::Winsock1_DataArrivalsDone);
    // Ctrl+Z in the pane never takes back a report, and no history grows with every line.
    m_controls.TxtRecvInfo->setUndoRedoEnabled(false);
}

void LogControl::Winsock1_DataArrival()
{
    const Arrival arrival = TakeArrival(*Winsock1);
    showText(m_controls.TxtIP, arrival.address);
    showText(m_controls.TxtRemotePort, QString::number(arrival.port));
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
}

void LogControl::AppendLog(const QString &line)
{
    QPlainTextEdit *log = m_controls.TxtRecvInfo;
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    // Plain insertion: markup in a report is shown as the characters it is made of.
    end.insertText(WithEditorLineBreaks(line));
    dropOldestLines(log->document());
    // A caret that was at the end has moved on with the insertion; putting it there again
    // would only lay out and repaint the lines around it once more.
    if (log->textCursor() != end)
        log->setTextCursor(end);
    scrollToEnd(log);
    log->ensureCursorVisible();
}

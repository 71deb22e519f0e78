// The time to show one report whose text has no break point (n 'A's): from handing its line
// to the log of a fresh, shown FrmMain (LogControl::AppendLog, as a delivery does) until the
// log pane has been painted with it. The yardstick is a bare QPlainTextEdit of the log's
// size and scroll-bar policy in WrapAnywhere mode, whose layout is linear in the line's
// length, given the same line (with the vertical bar shown only when needed, a pane lays a
// long line out twice: once without the bar, and again once the bar appears); the two run in pairs,
// the order turning from round to round. Prints a Markdown table.
//
// Usage: bench_longline ROUNDS SIZE [SIZE ...]   (sizes in characters)

#include "app/frmmain.h"
#include "app/logcontrol.h"
#include "app/textbox.h"
#include "bench/stats.h"
#include "sms/devicereport.h"
#include "sms/linebreaks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr qint64 DeadlineMilliseconds = 120000;

QString LongLine(int size)
{
    const QString report =
        BuildIncomingReport(QStringLiteral("13912345678"), QStringLiteral("24/05/01,10:20:30"),
                            QString(size, u'A'))
            .value_or(QString());
    return (ReportLineText(ParseDeviceReport(report).value_or(DeviceReport())) + CrLf);
}

// Sees the pane's viewport painted once the document holds the line.
class PaintWatch : public QObject
{
public:
    PaintWatch(QPlainTextEdit *pane, qsizetype size) : m_pane(pane), m_size(size)
    {
        pane->viewport()->installEventFilter(this);
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_pane->document()->characterCount() > m_size)
            m_painted = true;
        return false;
    }

private:
    QPlainTextEdit *m_pane;
    qsizetype m_size;
    bool m_painted = false;
};

// Milliseconds from append() until the pane has been painted with the line; -1 past the
// deadline.
double TimeToShow(QPlainTextEdit *pane, qsizetype size, const std::function<void()> &append)
{
    PaintWatch watch(pane, size);
    QElapsedTimer clock;
    clock.start();
    append();
    while (!watch.painted() && clock.elapsed() < DeadlineMilliseconds)
        QApplication::processEvents();
    return watch.painted() ? clock.nsecsElapsed() / 1e6 : -1;
}

void Settle(QWidget &window)
{
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100)
        QApplication::processEvents();
}

double ThroughProgram(const QString &line)
{
    FrmMain window;
    Settle(window);
    auto *log = window.findChild<LogControl *>();
    auto *pane = window.findChild<QPlainTextEdit *>(QStringLiteral("TxtRecvInfo"));
    if (!log || !pane)
        qFatal("the window has no log");
    return TimeToShow(pane, line.size() - 2, [&] { log->AppendLog(line); });
}

// What the bare pane takes from the log: its size and its scroll bars.
struct PaneLook
{
    QSize size;
    Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded;
    Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAsNeeded;
};

PaneLook LogLook()
{
    FrmMain window;
    const auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("TxtRecvInfo"));
    return {log->size(), log->verticalScrollBarPolicy(), log->horizontalScrollBarPolicy()};
}

double ThroughBarePane(const QString &line, const PaneLook &look)
{
    QPlainTextEdit pane;
    pane.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane.setWordWrapMode(QTextOption::WrapAnywhere);
    pane.setVerticalScrollBarPolicy(look.vertical);
    pane.setHorizontalScrollBarPolicy(look.horizontal);
    pane.resize(look.size);
    Settle(pane);
    return TimeToShow(&pane, line.size() - 2, [&] {
        QTextCursor end(pane.document());
        end.movePosition(QTextCursor::End);
        end.insertText(WithEditorLineBreaks(line));
    });
}

// One receiver's times to show, and how often it missed the deadline.
struct Shown
{
    QList<double> milliseconds;
    int late = 0;

    void add(double time)
    {
        if (time < 0)
            ++late;
        else
            milliseconds.append(time);
    }

    QString text() const
    {
        QString text = Spread(milliseconds, 1);
        if (late > 0)
            text += QStringLiteral(", %1 not shown within %2 s")
                        .arg(late)
                        .arg(DeadlineMilliseconds / 1000);
        return text;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_longline ROUNDS SIZE [SIZE ...]\n");
        return 2;
    }
    const int rounds = std::clamp(args[1].toInt(), 1, 50);
    const PaneLook look = LogLook();

    std::printf("| characters, no break point | FrmMain, median ms (min-max) | bare pane, "
                "WrapAnywhere, the log's scroll bars, median ms (min-max) | FrmMain / bare pane, "
                "paired |\n");
    std::printf("|---|---|---|---|\n");
    for (int a = 2; a < args.size(); ++a) {
        const int size = std::clamp(args[a].toInt(), 1, 4 << 20);
        const QString line = LongLine(size);
        Shown program;
        Shown bare;
        QList<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            double times[2];
            for (const int i : {round % 2, 1 - round % 2})
                times[i] = i == 0 ? ThroughProgram(line) : ThroughBarePane(line, look);
            program.add(times[0]);
            bare.add(times[1]);
            if (times[0] > 0 && times[1] > 0)
                ratios.append(times[0] / times[1]);
        }
        std::printf("| %d | %s | %s | %sx |\n", size, qPrintable(program.text()),
                    qPrintable(bare.text()), qPrintable(Spread(ratios, 1)));
        std::fflush(stdout);
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Reads standard input as it becomes readable, without ever blocking the event loop, and
// hands on each complete line as UTF-8 text without its line end (LF or CR LF). At the end
// of input a last unterminated line is handed on and reading stops; the simulator goes on.
// A background job of an interactive shell may not read its terminal: there the console
// stays off, consoleOff is emitted once, and the simulator goes on serving the link.
// Qt alone cannot wait for a console without a thread of its own, so on other systems the
// simulator reads no commands (stdinlines_qt.cpp) and ends with Ctrl+C instead of quit.
class StdinLines : public QObject
{
    Q_OBJECT
public:
    explicit StdinLines(QObject *parent = nullptr);

signals:
    void lineRead(const QString &line);
    void consoleOff(const QString &reason);

private:
    void readAvailable();
    void emitCompleteLines();
    void finish();
    void stopIfBackground();
    void turnOffInBackground();

    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
};

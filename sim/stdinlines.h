#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

// Reads standard input as it becomes readable, without ever blocking the event loop, and
// hands on each complete line as UTF-8 text without its line end (LF or CR LF). At the end
// of input a last unterminated line is handed on and reading stops; the simulator goes on.
class StdinLines : public QObject
{
    Q_OBJECT
public:
    explicit StdinLines(QObject *parent = nullptr);

signals:
    void lineRead(const QString &line);

private:
    void readAvailable();
    void emitCompleteLines();
    void finish();

    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

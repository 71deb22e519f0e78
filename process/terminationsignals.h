#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns SIGINT and SIGTERM into a Qt signal delivered from the event loop. The handler
// only writes a byte to a pipe (all a signal handler may safely do); the notifier on the
// other end emits received() between two events, so no line is ever cut in half.
// One instance at a time.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool isActive() const { return m_notifier != nullptr; }
    // Another signal that is received() the same way, one that asks for something else than
    // the end (SIGHUP: read the files again); false when it cannot be caught.
    bool alsoCatch(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

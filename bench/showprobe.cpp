// Loaded with LD_PRELOAD into a Qt program under measurement: once the first window has been
// painted and its picture handed to the platform, prints "shown <monotonic ns> <peak RSS kB>"
// on standard output and ends the program. The same probe goes into every program compared,
// so its own cost cancels out.
//
// A window is painted while Qt handles its Expose or UpdateRequest event (the widgets get
// their Paint events inside it, and the backing store is flushed before it returns), so the
// probe delivers those events itself and takes the time when the first one that painted
// anything has returned: the time of the first Expose alone would leave the painting out.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

qint64 MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// VmHWM: the highest resident set size the process has had.
qint64 PeakRssKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class FirstPaintProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_shownAt != 0)
            return false;
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            return false;
        }
        const bool paintsWindow =
            event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
        if (!paintsWindow || m_delivering || !qobject_cast<QWindow *>(watched))
            return false;
        // Delivered here, so that the time is taken once it has been handled.
        const int paintsBefore = m_paints;
        m_delivering = true;
        QCoreApplication::sendEvent(watched, event);
        m_delivering = false;
        if (m_paints > paintsBefore) {
            m_shownAt = MonotonicNanoseconds();
            QTimer::singleShot(0, this, &FirstPaintProbe::reportAndQuit);
        }
        return true;
    }

private:
    void reportAndQuit()
    {
        std::printf("shown %lld %lld\n", static_cast<long long>(m_shownAt),
                    static_cast<long long>(PeakRssKilobytes()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool m_delivering = false;
    int m_paints = 0;
    qint64 m_shownAt = 0;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(
        new FirstPaintProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

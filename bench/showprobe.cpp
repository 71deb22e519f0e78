// Loaded with LD_PRELOAD into a Qt program under measurement: when the first window has been
// exposed and painted, prints "shown <monotonic ns> <peak RSS kB>" on standard output and ends
// the program. The same probe goes into every program compared, so its own cost cancels out.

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

class FirstShowProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (!m_seen && event->type() == QEvent::Expose && window && window->isExposed()) {
            m_seen = true;
            m_shownAt = MonotonicNanoseconds();
            // The expose is handled (painted) before the next turn of the event loop.
            QTimer::singleShot(0, this, &FirstShowProbe::reportAndQuit);
        }
        return false;
    }

private:
    void reportAndQuit()
    {
        std::printf("shown %lld %lld\n", static_cast<long long>(m_shownAt),
                    static_cast<long long>(PeakRssKilobytes()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool m_seen = false;
    qint64 m_shownAt = 0;
};

void InstallProbe()
{
    QCoreApplication::instance()->installEventFilter(
        new FirstShowProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

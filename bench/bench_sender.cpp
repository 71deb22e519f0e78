// The peer of the throughput benchmarks, a process of its own so that sending never shares
// the receiver's event loop. Sends the report mix, one report per datagram or per TCP write,
// keeping at most WINDOW reports ahead of what the receiver says it has handled, so that
// the kernel drops none. Every report is built before "ready" (UDP) or "listening PORT"
// (TCP) is printed. After "go" on standard input it starts; every further line is the
// receiver's count of handled reports. If no count comes for a while with the window full,
// the reports in flight are taken as lost and sending goes on.
//
// Usage: bench_sender udp PORT COUNT WINDOW   (to 127.0.0.1:PORT, from 127.0.0.1)
//        bench_sender tcp COUNT WINDOW        (prints "listening PORT", serves one client)
// Prints "first NS" just before the first report goes out (CLOCK_MONOTONIC nanoseconds) and
// "sent N" once every report is out.

#include "bench/reportmix.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int StallMilliseconds = 500;
constexpr int ReportsPerTurn = 1024;

class Sender : public QObject
{
public:
    Sender(QList<QByteArray> reports, int window)
        : m_reports(std::move(reports)), m_window(window),
          m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        m_stall.setSingleShot(true);
        connect(&m_input, &QSocketNotifier::activated, this, &Sender::readInput);
        connect(&m_stall, &QTimer::timeout, this, &Sender::forgiveInFlight);
    }

    bool listenTcp()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Sender::acceptClient);
        if (!m_server.listen(QHostAddress::LocalHost))
            return false;
        std::printf("listening %d\n", m_server.serverPort());
        std::fflush(stdout);
        return true;
    }

    bool bindUdp(quint16 port)
    {
        m_udpPort = port;
        if (!m_udp.bind(QHostAddress::LocalHost, 0))
            return false;
        std::printf("ready\n");
        std::fflush(stdout);
        return true;
    }

private:
    void acceptClient()
    {
        if (m_tcp)
            return;
        m_tcp = m_server.nextPendingConnection();
        m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendSome();
    }

    void readInput()
    {
        char buffer[4096];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, size);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            if (line == "go")
                m_going = true;
            else
                m_handled = std::max(m_handled, line.toInt());
        }
        sendSome();
    }

    bool canSend() const
    {
        const bool linked = m_tcp || m_udpPort != 0;
        return m_going && linked && m_sent < m_reports.size() &&
               m_sent - std::max(m_handled, m_forgiven) < m_window;
    }

    void sendSome()
    {
        if (!m_stampedFirst && canSend()) {
            m_stampedFirst = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
        }
        for (int turn = 0; turn < ReportsPerTurn && canSend(); ++turn) {
            if (!sendOne(m_reports[m_sent]))
                break;
            ++m_sent;
        }
        if (m_sent == m_reports.size() && !m_reportedDone) {
            m_reportedDone = true;
            std::printf("sent %d\n", m_sent);
            std::fflush(stdout);
        } else if (canSend()) {
            QTimer::singleShot(0, this, &Sender::sendSome);
        } else if (m_going && m_sent < m_reports.size()) {
            m_stall.start(StallMilliseconds);
        }
    }

    // One report, one system call: a datagram, or a TCP write flushed at once.
    bool sendOne(const QByteArray &report)
    {
        if (m_tcp) {
            m_tcp->write(report);
            m_tcp->flush();
            return true;
        }
        return m_udp.writeDatagram(report, QHostAddress::LocalHost, m_udpPort) == report.size();
    }

    void forgiveInFlight()
    {
        if (m_sent - std::max(m_handled, m_forgiven) >= m_window) {
            m_forgiven = m_sent;
            sendSome();
        }
    }

    QList<QByteArray> m_reports;
    int m_window;
    int m_sent = 0;
    int m_handled = 0;
    int m_forgiven = 0;
    bool m_going = false;
    bool m_stampedFirst = false;
    bool m_reportedDone = false;
    QByteArray m_pending;
    QSocketNotifier m_input;
    QTimer m_stall;
    QTcpServer m_server;
    QTcpSocket *m_tcp = nullptr;
    QUdpSocket m_udp;
    quint16 m_udpPort = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool udp = args.value(1) == QLatin1String("udp");
    const int first = udp ? 3 : 2;
    if (args.size() != first + 2 || (!udp && args.value(1) != QLatin1String("tcp"))) {
        std::fprintf(stderr, "usage: bench_sender udp PORT COUNT WINDOW | tcp COUNT WINDOW\n");
        return 2;
    }
    const int count = std::clamp(args[first].toInt(), 1, 10000000);
    const int window = std::clamp(args[first + 1].toInt(), 1, count);
    Sender sender(ReportMix(count), window);
    const bool ready = udp ? sender.bindUdp(quint16(args[2].toUInt())) : sender.listenTcp();
    if (!ready) {
        std::fprintf(stderr, "bench_sender: cannot open the socket\n");
        return 1;
    }
    return app.exec();
}

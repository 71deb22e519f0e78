#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

// telvor-gateway run as a separate process listening on a free loopback port, with its log
// (standard error) collected line by line. Every wait is bounded.
class GatewayProcess
{
public:
    static constexpr int WaitMs = 10000;

    ~GatewayProcess() { kill(); }

    // Starts it with the arguments (--listen 127.0.0.1:0 added unless given) and reads the
    // port from its log; false when it did not come up.
    bool start(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readLines(); });
        const QStringList listen = arguments.contains(QStringLiteral("--listen"))
                                       ? QStringList()
                                       : QStringList{"--listen", "127.0.0.1:0"};
        m_process.start(QStringLiteral(TELVOR_GATEWAY_PATH), listen + arguments);
        static const QRegularExpression port(QStringLiteral(" port (\\d+), store "));
        QRegularExpressionMatch match;
        const bool up = QTest::qWaitFor(
            [&] {
                match = port.match(m_lines.join(u'\n'));
                return match.hasMatch() || !running();
            },
            WaitMs);
        httpPort = quint16(match.captured(1).toUInt());
        return up && match.hasMatch();
    }

    // Runs it to its end; the exit status, or -1 when it did not end by itself in time.
    int run(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readLines(); });
        m_process.start(QStringLiteral(TELVOR_GATEWAY_PATH), arguments);
        if (!waitForExit()) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    bool waitForLog(const QString &needle, int timeoutMs = WaitMs)
    {
        return QTest::qWaitFor([&] { return m_lines.join(u'\n').contains(needle); }, timeoutMs);
    }

    qsizetype countLog(const QString &needle) const
    {
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString &line) { return line.contains(needle); });
    }

    // SIGTERM, then the exit status once it ended by itself (-1 if it did not in time).
    int terminate()
    {
        m_process.terminate();
        if (!waitForExit()) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // SIGKILL, as a crash or a power cut would end it.
    void kill()
    {
        if (!running()) {
            return;
        }
        m_process.kill();
        static_cast<void>(waitForExit());
    }

    bool waitForExit()
    {
        return QTest::qWaitFor([this] { return !running(); }, WaitMs);
    }

    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Its resident memory (VmRSS) in bytes; -1 when it cannot be read.
    qint64 residentBytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
            }
        }
        return -1;
    }
    QString log() const { return m_lines.join(u'\n') + u'\n' + QString::fromUtf8(m_partial); }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }

    quint16 httpPort = 0;

private:
    void readLines()
    {
        m_partial += m_process.readAllStandardError();
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
            m_lines.append(QString::fromUtf8(m_partial.left(end)));
            m_partial.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
};

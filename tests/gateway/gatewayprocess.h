#pragma once

#include "tests/common/childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <algorithm>

// telvor-gateway run as a separate process listening on a free loopback port, with its log
// (standard error) collected. Every wait is bounded.
class GatewayProcess
{
public:
    static constexpr int WaitMs = 10000;

    // Starts it with the arguments (--listen 127.0.0.1:0 added unless given) and reads the
    // port from its log; false, with the log shown as a warning, when it did not come up.
    // A wrapper (a program and its arguments) runs it, with its own path and arguments last.
    bool start(const QStringList &arguments, const QStringList &wrapper = {})
    {
        if (launch(arguments, wrapper)) {
            return true;
        }
        qWarning().noquote() << log();
        return false;
    }

    // Starts it as start() does, and again while it is refused because another gateway holds
    // the store (a name on PostgreSQL whose heartbeat has not run out yet), each refused one
    // run to its end first; for at most waitMs.
    bool startOnceFree(const QStringList &arguments, int waitMs)
    {
        const QDeadlineTimer deadline(waitMs);
        // Bounded in count too, though each attempt is a whole process run.
        for (int attempt = 0; attempt < 1000 && !deadline.hasExpired(); ++attempt) {
            const qsizetype seen = log().size();
            if (launch(arguments, {})) {
                return true;
            }
            if (!m_child.waitForExit() || !log().mid(seen).contains(Refusal)) {
                break;
            }
        }
        qWarning().noquote() << log();
        return false;
    }

    // Runs it to its end; the exit status, or -1 when it did not end by itself in time.
    int run(const QStringList &arguments)
    {
        m_child.start(QStringLiteral(TELVOR_GATEWAY_PATH), arguments);
        return m_child.waitForExit() ? m_child.exitCode() : -1;
    }

    bool waitForLog(const QString &needle) { return m_child.waitForError(needle); }

    qsizetype countLog(const QString &needle) const
    {
        const QStringList lines = log().split(u'\n');
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString &line) { return line.contains(needle); });
    }

    // SIGTERM, then the exit status once it ended by itself (-1 if it did not in time).
    int terminate()
    {
        m_child.terminate();
        return waitForExit();
    }

    // The exit status once it ended by itself; -1 if it did not in time.
    int waitForExit() { return m_child.waitForExit() ? m_child.exitCode() : -1; }

    // SIGKILL, as a crash or a power cut would end it.
    void kill()
    {
        if (!running()) {
            return;
        }
        m_child.kill();
        static_cast<void>(m_child.waitForExit());
    }

    bool running() const { return !m_child.exited(); }
    qint64 processId() const { return m_child.processId(); }
    const QString &log() const { return m_child.errors(); }

    // Its resident memory (VmRSS) in bytes; -1 when it cannot be read.
    qint64 residentBytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_child.processId()));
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

    // What a gateway refused because another holds its store says.
    static inline const QString Refusal = QStringLiteral("another gateway");

    quint16 httpPort = 0;

private:
    bool launch(const QStringList &arguments, const QStringList &wrapper)
    {
        const QStringList listen = arguments.contains(QStringLiteral("--listen"))
                                       ? QStringList()
                                       : QStringList{"--listen", "127.0.0.1:0"};
        const QStringList command =
            wrapper + QStringList{QStringLiteral(TELVOR_GATEWAY_PATH)} + listen + arguments;
        m_child.start(command.first(), command.mid(1));
        static const QRegularExpression port(QStringLiteral(" port (\\d+), store "));
        QRegularExpressionMatch match;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                match = port.match(m_child.errors());
                return match.hasMatch() || !running();
            },
            WaitMs));
        if (!match.hasMatch()) {
            return false;
        }
        httpPort = quint16(match.captured(1).toUInt());
        return true;
    }

    ChildProcess m_child{WaitMs};
};

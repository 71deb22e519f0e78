#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <algorithm>

// A program that a test runs as a process of its own: its standard output collected line by
// line and its standard error as a whole, every wait bounded. The process is the last
// member, so it goes first, and the destructor disconnects from it before anything else:
// nothing it emits while it ends can reach the half-destroyed collector.
class ChildProcess
{
public:
    explicit ChildProcess(int waitMs) : m_waitMs(waitMs)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { readLines(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
        });
    }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    ~ChildProcess()
    {
        m_process.disconnect();
        if (exited())
            return;
        m_process.kill();
        // A test that got here has failed already.
        static_cast<void>(QTest::qWaitFor([this] { return exited(); }, m_waitMs));
    }

    void start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
    }

    void write(const QByteArray &bytes) { m_process.write(bytes); }
    void closeInput() { m_process.closeWriteChannel(); }
    void terminate() { m_process.terminate(); }
    // SIGKILL: the program ends with no chance to tidy up, as in a crash.
    void kill() { m_process.kill(); }

    bool exited() const { return m_process.state() == QProcess::NotRunning; }

    // True once it has ended by itself, everything it wrote read.
    bool waitForExit()
    {
        return QTest::qWaitFor([this] { return exited() && m_process.atEnd(); }, m_waitMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }

    // True once a line of standard output holds needle.
    bool waitForLine(const QString &needle)
    {
        return QTest::qWaitFor([&] { return countLines(needle) > 0; }, m_waitMs);
    }

    // True once a whole line of standard output matches pattern.
    bool waitForMatch(const QRegularExpression &pattern)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &line) {
                    return pattern.match(line).hasMatch();
                });
            },
            m_waitMs);
    }

    // True once standard error holds needle.
    bool waitForError(const QString &needle)
    {
        return QTest::qWaitFor([&] { return m_errors.contains(needle); }, m_waitMs);
    }

    // True once there is a first line, or the program has ended without one.
    bool waitForFirstLine()
    {
        return QTest::qWaitFor([this] { return !m_lines.isEmpty() || exited(); }, m_waitMs) &&
               !m_lines.isEmpty();
    }

    qsizetype countLines(const QString &needle) const
    {
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString &line) { return line.contains(needle); });
    }

    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    const QStringList &lines() const { return m_lines; }
    const QString &errors() const { return m_errors; }

private:
    void readLines()
    {
        m_partial += m_process.readAllStandardOutput();
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
            m_lines.append(QString::fromUtf8(m_partial.left(end)));
            m_partial.remove(0, end + 1);
        }
    }

    int m_waitMs;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errors;
    QProcess m_process;
};

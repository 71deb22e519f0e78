#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

// telvor-sim run as a separate process on free loopback ports, with its transcript
// collected line by line. Every wait is bounded.
class SimProcess
{
public:
    static constexpr int WaitMs = 5000;

    ~SimProcess()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.kill();
        // Give the kill its moment; a test that got here has failed already.
        static_cast<void>(
            QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, WaitMs));
    }

    // Starts it with the extra arguments and reads the ports from its first line.
    bool start(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
        });
        m_process.start(QStringLiteral(TELVOR_SIM_PATH),
                        QStringList{"--tcp-port", "0", "--udp-port", "0"} + arguments);
        if (!QTest::qWaitFor([this] { return !m_lines.isEmpty() || exited(); }, WaitMs) ||
            m_lines.isEmpty()) {
            return false;
        }
        static const QRegularExpression ports(
            QStringLiteral("listening on TCP \\S+:(\\d+) and UDP \\S+:(\\d+)$"));
        const QRegularExpressionMatch match = ports.match(m_lines.constFirst());
        tcpPort = quint16(match.captured(1).toUInt());
        udpPort = quint16(match.captured(2).toUInt());
        return match.hasMatch();
    }

    // True once a transcript line holds needle.
    bool waitForLine(const QString &needle)
    {
        return QTest::qWaitFor([&] { return hasLine(needle); }, WaitMs);
    }

    // True once a whole transcript line matches pattern.
    bool waitForMatch(const QRegularExpression &pattern)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &line) {
                    return pattern.match(line).hasMatch();
                });
            },
            WaitMs);
    }

    bool hasLine(const QString &needle) const { return countLines(needle) > 0; }

    qsizetype countLines(const QString &needle) const
    {
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString &line) { return line.contains(needle); });
    }

    // Every transcript line so far, the first one (the ports) included.
    const QStringList &lines() const { return m_lines; }

    // True once standard error holds needle.
    bool waitForError(const QString &needle)
    {
        return QTest::qWaitFor([&] { return m_errors.contains(needle); }, WaitMs);
    }

    void type(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

    // Types quit and waits for the end; true when it ended by itself with status 0.
    bool quit()
    {
        type(QStringLiteral("quit"));
        return QTest::qWaitFor([this] { return exited(); }, WaitMs) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // The whole transcript, for failure messages.
    QString transcript() const { return m_lines.join(u'\n') + u'\n' + m_errors; }

    quint16 tcpPort = 0;
    quint16 udpPort = 0;

private:
    bool exited() const { return m_process.state() == QProcess::NotRunning; }

    void readLines()
    {
        m_partial += m_process.readAllStandardOutput();
        qsizetype end = m_partial.indexOf('\n');
        while (end >= 0) {
            m_lines.append(QString::fromUtf8(m_partial.left(end)));
            m_partial.remove(0, end + 1);
            end = m_partial.indexOf('\n');
        }
    }

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errors;
};

#pragma once

#include "tests/common/childprocess.h"

// telvor-sim run as a separate process on free loopback ports, with its transcript
// collected line by line. Every wait is bounded.
class SimProcess
{
public:
    static constexpr int WaitMs = 5000;

    // Starts it with the extra arguments and reads the ports from its first line.
    bool start(const QStringList &arguments)
    {
        m_child.start(QStringLiteral(TELVOR_SIM_PATH),
                      QStringList{"--tcp-port", "0", "--udp-port", "0"} + arguments);
        if (!m_child.waitForFirstLine())
            return false;
        static const QRegularExpression ports(
            QStringLiteral("listening on TCP \\S+:(\\d+) and UDP \\S+:(\\d+)$"));
        const QRegularExpressionMatch match = ports.match(m_child.lines().constFirst());
        tcpPort = quint16(match.captured(1).toUInt());
        udpPort = quint16(match.captured(2).toUInt());
        return match.hasMatch();
    }

    // True once a transcript line holds needle.
    bool waitForLine(const QString &needle) { return m_child.waitForLine(needle); }
    // True once a whole transcript line matches pattern.
    bool waitForMatch(const QRegularExpression &pattern) { return m_child.waitForMatch(pattern); }

    bool hasLine(const QString &needle) const { return countLines(needle) > 0; }
    qsizetype countLines(const QString &needle) const { return m_child.countLines(needle); }

    // Every transcript line so far, the first one (the ports) included.
    const QStringList &lines() const { return m_child.lines(); }

    // True once standard error holds needle.
    bool waitForError(const QString &needle) { return m_child.waitForError(needle); }

    void type(const QString &line) { m_child.write(line.toUtf8() + '\n'); }

    // Types quit and waits for the end; true when it ended by itself with status 0.
    bool quit()
    {
        type(QStringLiteral("quit"));
        return m_child.waitForExit() && m_child.exitCode() == 0;
    }

    // The whole transcript, for failure messages.
    QString transcript() const { return m_child.lines().join(u'\n') + u'\n' + m_child.errors(); }

    quint16 tcpPort = 0;
    quint16 udpPort = 0;

private:
    ChildProcess m_child{WaitMs};
};

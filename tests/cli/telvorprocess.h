#pragma once

#include "tests/common/childprocess.h"

// One run of the real telvor program. Every wait is bounded.
class TelvorProcess
{
public:
    // Generous: a run that sends several numbers, or retries a busy answer, takes seconds.
    static constexpr int WaitMs = 20000;

    // Starts telvor with the arguments; input becomes its whole standard input.
    void start(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        m_child.start(QStringLiteral(TELVOR_CLI_PATH), arguments);
        m_child.write(input);
        m_child.closeInput();
    }

    // Runs telvor through /bin/sh -c script, with telvor's path as $0 and the arguments as
    // "$@": for what a QProcess cannot give it, such as bytes that are not UTF-8 in an
    // argument or a closed standard input.
    void startThroughShell(const QString &script, const QStringList &arguments = {})
    {
        m_child.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), script, QStringLiteral(TELVOR_CLI_PATH)} +
                          arguments);
        m_child.closeInput();
    }

    // True once it has ended by itself.
    bool waitForExit() { return m_child.waitForExit(); }
    // True once a line of standard output holds needle.
    bool waitForLine(const QString &needle) { return m_child.waitForLine(needle); }
    // True once standard error holds needle.
    bool waitForError(const QString &needle) { return m_child.waitForError(needle); }

    void terminate() { m_child.terminate(); }

    int exitCode() const { return m_child.exitCode(); }
    const QStringList &lines() const { return m_child.lines(); }
    const QString &errors() const { return m_child.errors(); }

    // Everything it wrote, for failure messages.
    QString transcript() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
            .arg(m_child.exitCode())
            .arg(m_child.lines().join(u'\n'), m_child.errors());
    }

private:
    ChildProcess m_child{WaitMs};
};

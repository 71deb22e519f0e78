#pragma once

#include <QProcess>
#include <QStringList>
#include <QtTest>

// One run of the real telvor program, with its standard output collected line by line and
// its standard error as a whole. Every wait is bounded.
class TelvorProcess
{
public:
    // Generous: a run that sends several numbers, or retries a busy answer, takes seconds.
    static constexpr int WaitMs = 20000;

    ~TelvorProcess()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.kill();
        // A test that got here has failed already.
        static_cast<void>(
            QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, WaitMs));
    }

    // Starts telvor with the arguments; input becomes its whole standard input.
    void start(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        startProgram(QStringLiteral(TELVOR_CLI_PATH), arguments, input);
    }

    // Runs telvor through /bin/sh -c script, with telvor's path as $0 and the arguments as
    // "$@": for what a QProcess cannot give it, such as bytes that are not UTF-8 in an
    // argument or a closed standard input.
    void startThroughShell(const QString &script, const QStringList &arguments = {})
    {
        startProgram(QStringLiteral("/bin/sh"),
                     QStringList{QStringLiteral("-c"), script, QStringLiteral(TELVOR_CLI_PATH)} +
                         arguments);
    }

    // True once it has ended by itself.
    bool waitForExit(int timeoutMs = WaitMs)
    {
        return QTest::qWaitFor(
                   [this] {
                       return m_process.state() == QProcess::NotRunning && m_process.atEnd();
                   },
                   timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }

    // True once a line of standard output holds needle.
    bool waitForLine(const QString &needle)
    {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(m_lines.begin(), m_lines.end(),
                                   [&](const QString &line) { return line.contains(needle); });
            },
            WaitMs);
    }

    // True once standard error holds needle.
    bool waitForError(const QString &needle)
    {
        return QTest::qWaitFor([&] { return m_errors.contains(needle); }, WaitMs);
    }

    void terminate() { m_process.terminate(); }

    int exitCode() const { return m_process.exitCode(); }
    const QStringList &lines() const { return m_lines; }
    const QString &errors() const { return m_errors; }

    // Everything it wrote, for failure messages.
    QString transcript() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
            .arg(m_process.exitCode())
            .arg(m_lines.join(u'\n'), m_errors);
    }

private:
    void startProgram(const QString &program, const QStringList &arguments,
                      const QByteArray &input = QByteArray())
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_partial += m_process.readAllStandardOutput();
            for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
                m_lines.append(QString::fromUtf8(m_partial.left(end)));
                m_partial.remove(0, end + 1);
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_errors += QString::fromUtf8(m_process.readAllStandardError());
        });
        m_process.start(program, arguments);
        m_process.write(input);
        m_process.closeWriteChannel();
    }

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    QString m_errors;
};

#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

// telvor-sim started the way an operator starts it from a terminal, `telvor-sim ... &` at an
// interactive shell: a background job whose standard input is that terminal. It must go on
// answering the link however much is typed at the terminal.
class TestSimBackground : public QObject
{
    Q_OBJECT
private slots:
    void answersAsBackgroundJobOfAShell();
};

namespace {

constexpr int WaitMs = 5000;

// A pseudo-terminal: the test holds the master side, as a terminal window does, and gives
// the slave side to a child as its controlling terminal.
class PseudoTerminal
{
public:
    PseudoTerminal() : m_master(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return;
        }
        m_slaveName = ::ptsname(m_master);
        m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    }

    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    ~PseudoTerminal()
    {
        m_notifier.reset();
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    bool isOpen() const { return !m_slaveName.isEmpty(); }

    // The child gets a session of its own with the slave side as its controlling terminal
    // and as its standard input, output and error; the modifier runs between fork and exec,
    // so it makes only system calls.
    void attach(QProcess &process) const
    {
        const QByteArray slave = m_slaveName;
        process.setChildProcessModifier([slave] {
            ::setsid();
            const int fd = ::open(slave.constData(), O_RDWR);
            ::ioctl(fd, TIOCSCTTY, 0);
            for (int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                ::dup2(fd, target);
            }
            ::close(fd);
        });
    }

    // As if typed at the keyboard.
    bool type(const QByteArray &keys) const
    {
        return ::write(m_master, keys.constData(), size_t(keys.size())) == keys.size();
    }

    // Everything shown on the terminal so far.
    const QString &screen() const { return m_screen; }

private:
    void read()
    {
        char buffer[4096];
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count <= 0) {
            // Every program on the slave side has ended.
            m_notifier->setEnabled(false);
            return;
        }
        m_screen += QString::fromUtf8(buffer, count);
    }

    int m_master;
    QByteArray m_slaveName;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_screen;
};

// The first number that pattern captures on the screen, or 0.
qint64 NumberOnScreen(const PseudoTerminal &terminal, const QString &pattern)
{
    return QRegularExpression(pattern).match(terminal.screen()).captured(1).toLongLong();
}

} // namespace

void TestSimBackground::answersAsBackgroundJobOfAShell()
{
    PseudoTerminal terminal;
    QVERIFY(terminal.isOpen());
    // The shell reads the first line itself and only then starts the simulator, so the
    // second line is left in the terminal, typed ahead: the simulator finds its standard
    // input readable from the start.
    const QString command = QStringLiteral("read -r go; '%1' --tcp-port 0 --udp-port 0 & "
                                           "echo \"simulator pid $!\"; wait")
                                .arg(QStringLiteral(TELVOR_SIM_PATH));
    QProcess shell;
    terminal.attach(shell);
    shell.start(QStringLiteral("bash"), {"--norc", "--noprofile", "-i", "-c", command});
    QTRY_COMPARE_WITH_TIMEOUT(shell.state(), QProcess::Running, WaitMs);
    QVERIFY(terminal.type("go\nhelp\n"));

    QTRY_VERIFY2_WITH_TIMEOUT(NumberOnScreen(terminal, "simulator pid (\\d+)") > 0 &&
                                  NumberOnScreen(terminal, "listening on TCP \\S+:(\\d+)") > 0,
                              qPrintable(terminal.screen()), WaitMs);
    const auto simulator = pid_t(NumberOnScreen(terminal, "simulator pid (\\d+)"));
    auto cleanup = qScopeGuard([simulator] { ::kill(simulator, SIGKILL); });

    QTcpSocket client;
    QByteArray received;
    connect(&client, &QIODevice::readyRead, this, [&] { received += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost,
                         quint16(NumberOnScreen(terminal, "listening on TCP \\S+:(\\d+)")));
    QTRY_VERIFY2_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState,
                              qPrintable(terminal.screen()), WaitMs);
    client.write(EncodeWireText(BuildSendRequest(QStringLiteral("12345"), QStringLiteral("hi"))));
    QTRY_VERIFY2_WITH_TIMEOUT(received == EncodeWireText(QStringLiteral("1")),
                              qPrintable(terminal.screen()), WaitMs);
    QCOMPARE(terminal.screen().count(QStringLiteral("console off")), 1);

    QCOMPARE(::kill(simulator, SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(shell.state(), QProcess::NotRunning, WaitMs);
    cleanup.dismiss();
}

QTEST_GUILESS_MAIN(TestSimBackground)
#include "tst_sim_background.moc"

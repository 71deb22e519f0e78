#pragma once

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder,
// listening on 127.0.0.1 (or the address Options::host names) at a free port and on a Unix
// socket in that folder, reached as user() with password() (scram-sha-256, so that the
// password path is the one used). Run as the test's user, or as nobody when the test runs as
// root (the server refuses root). stop() and start() take it away and bring it back with its
// data, as an outage would; signal() reaches every process of the running server, so that
// SIGSTOP hangs it as a whole; the destructor stops it and removes the folder. Every wait is
// bounded.
class PostgresServer
{
public:
    struct Options
    {
        // Off: commits are not flushed to the disk (a test needs no durability, only speed).
        bool durable = false;
        int maxConnections = 40;
        // The one address it listens on; clients on the networks of its interfaces (pg_hba's
        // samenet) may log in there too, so that a server on another host can be reached.
        QString host = QStringLiteral("127.0.0.1");
        // A command the server is started through, the server's own command line after it:
        // nsenter into the network namespace of another host, say.
        QStringList launcher;
    };
    static constexpr int WaitMs = 30000;
    static inline const QString Binaries = QStringLiteral("/usr/lib/postgresql/15/bin");

    PostgresServer() = default;
    explicit PostgresServer(const Options &options) : m_options(options) {}
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;
    ~PostgresServer()
    {
        if (m_server) {
            thaw();
            stop();
        }
    }

    // Makes the cluster and starts it; false and errorText() when either fails.
    bool init()
    {
        if (!m_dir.isValid() || !prepareFolder()) {
            return fail(QStringLiteral("no temporary folder for the cluster"));
        }
        m_password = QString::number(QRandomGenerator::system()->generate64(), 36);
        const QString initdbPassword = m_cluster + QStringLiteral("/initdb-password");
        if (!writeFile(initdbPassword, m_password.toUtf8())) {
            return fail(QStringLiteral("the password file for initdb cannot be written"));
        }
        QProcess initdb;
        setUpChild(initdb);
        initdb.setProcessChannelMode(QProcess::MergedChannels);
        initdb.start(program(QStringLiteral("initdb")),
                     arguments(QStringLiteral("initdb"),
                               {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"), user(),
                                QStringLiteral("--pwfile=") + initdbPassword, QStringLiteral("-A"),
                                QStringLiteral("scram-sha-256"), QStringLiteral("-E"),
                                QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")}));
        const bool made = initdb.waitForFinished(WaitMs) &&
                          initdb.exitStatus() == QProcess::NormalExit && initdb.exitCode() == 0;
        QFile::remove(initdbPassword);
        if (!made) {
            return fail(QStringLiteral("initdb: ") + QString::fromLocal8Bit(initdb.readAll()));
        }
        if (!writeFile(passwordFile(), m_password.toUtf8() + '\n') ||
            !writeFile(pgpassFile(),
                       QStringLiteral("%1:*:*:%2:%3\n").arg(host(), user(), m_password).toUtf8())) {
            return fail(QStringLiteral("the password files cannot be written"));
        }
        if (!QHostAddress(host()).isLoopback() && !allowSameNetwork()) {
            return fail(QStringLiteral("pg_hba.conf cannot be written"));
        }
        return pickPort() && start();
    }

    // Starts the server on the cluster (again, after stop()), on the same port.
    bool start()
    {
        m_server = std::make_unique<QProcess>();
        m_log.clear();
        setUpChild(*m_server);
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(m_server.get(), &QProcess::readyRead, m_server.get(),
                         [this] { m_log += QString::fromLocal8Bit(m_server->readAll()); });
        const QStringList command =
            m_options.launcher + QStringList{program(QStringLiteral("postgres"))} +
            arguments(QStringLiteral("postgres"),
                      {QStringLiteral("-D"), dataFolder(), QStringLiteral("-k"), m_cluster,
                       QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(m_port),
                       QStringLiteral("-c"),
                       QStringLiteral("max_connections=%1").arg(m_options.maxConnections),
                       QStringLiteral("-c"),
                       QStringLiteral("fsync=") +
                           (m_options.durable ? QStringLiteral("on") : QStringLiteral("off"))});
        m_server->start(command.constFirst(), command.mid(1));
        const bool ready = QTest::qWaitFor(
            [this] {
                return m_log.contains(QStringLiteral("ready to accept connections")) ||
                       m_server->state() == QProcess::NotRunning;
            },
            WaitMs);
        if (!ready || m_server->state() == QProcess::NotRunning) {
            const QString log = m_log;
            m_server.reset();
            return fail(QStringLiteral("postgres did not start: ") + log);
        }
        return true;
    }

    // A fast shutdown: open connections are ended, what was committed stays.
    bool stop()
    {
        if (!m_server) {
            return true;
        }
        if (m_server->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_server->processId()), SIGINT);
        }
        const bool stopped =
            QTest::qWaitFor([this] { return m_server->state() == QProcess::NotRunning; }, WaitMs);
        m_server.reset();
        return stopped || fail(QStringLiteral("postgres did not stop"));
    }

    bool isRunning() const { return m_server && m_server->state() == QProcess::Running; }

    // The running server's processes: the postmaster (from its postmaster.pid) first, then
    // the processes it has started. Empty when it is not running.
    QList<pid_t> processIds() const
    {
        QFile pidFile(dataFolder() + QStringLiteral("/postmaster.pid"));
        if (!isRunning() || !pidFile.open(QIODevice::ReadOnly)) {
            return {};
        }
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
        QList<pid_t> ids{postmaster};
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(postmaster));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().split(' ')) {
                if (!child.trimmed().isEmpty()) {
                    ids.append(pid_t(child.trimmed().toInt()));
                }
            }
        }
        return ids;
    }

    // SIGSTOP to every process of the server, the postmaster first and the others once it
    // has stopped, so that it starts none that would be missed: the server hangs as a whole,
    // its connections still open and their packets still acknowledged by the kernel, until
    // thaw(). False when it is not running or a process could not be stopped.
    bool freeze() const
    {
        const QList<pid_t> postmaster = processIds().mid(0, 1);
        if (postmaster.isEmpty() || !signalAll(postmaster, SIGSTOP) ||
            !QTest::qWaitFor([&] { return isStopped(postmaster.constFirst()); }, WaitMs)) {
            return false;
        }
        return signalAll(processIds(), SIGSTOP);
    }

    // SIGCONT to every process of the server; harmless when none was stopped.
    bool thaw() const { return signalAll(processIds(), SIGCONT); }
    QString errorText() const { return m_error; }

    QString user() const { return QStringLiteral("telvor"); }
    QString password() const { return m_password; }
    // A file that holds the password alone, on its first line.
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("password")); }
    int port() const { return m_port; }
    QString host() const { return m_options.host; }
    QString socketFolder() const { return m_cluster; }
    QString url(const QString &database) const
    {
        return QStringLiteral("postgresql://%1@%2:%3/%4")
            .arg(user(), host())
            .arg(m_port)
            .arg(database);
    }

    // The password in libpq's own file form, for PGPASSFILE.
    QString pgpassFile() const { return m_dir.filePath(QStringLiteral("pgpass")); }

    // A new empty database of that name; false and errorText() when it cannot be made.
    bool createDatabase(const QString &name)
    {
        QProcess createdb;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSFILE"), pgpassFile());
        createdb.setProcessEnvironment(environment);
        createdb.setProcessChannelMode(QProcess::MergedChannels);
        createdb.start(Binaries + QStringLiteral("/createdb"),
                       {QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(m_port),
                        QStringLiteral("-U"), user(), name});
        if (!createdb.waitForFinished(WaitMs) || createdb.exitStatus() != QProcess::NormalExit ||
            createdb.exitCode() != 0) {
            return fail(QStringLiteral("createdb: ") + QString::fromLocal8Bit(createdb.readAll()));
        }
        return true;
    }

private:
    static bool runsAsRoot() { return ::geteuid() == 0; }

    static bool signalAll(const QList<pid_t> &ids, int signal)
    {
        return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [signal](pid_t id) {
            return ::kill(id, signal) == 0;
        });
    }

    // The state in /proc/PID/stat, after the name in parentheses: T when stopped by a signal.
    static bool isStopped(pid_t id)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
    }

    QString dataFolder() const { return m_cluster + QStringLiteral("/data"); }

    // As root the cluster belongs to nobody, in a folder that nobody may only pass through.
    bool prepareFolder()
    {
        m_cluster = m_dir.filePath(QStringLiteral("cluster"));
        if (!QDir().mkdir(m_cluster)) {
            return false;
        }
        if (!runsAsRoot()) {
            return true;
        }
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0 ||
            ::chown(QFile::encodeName(m_cluster).constData(), nobody->pw_uid, nobody->pw_gid) !=
                0) {
            return false;
        }
        m_owner = nobody->pw_uid;
        m_group = nobody->pw_gid;
        return ::chmod(QFile::encodeName(m_cluster).constData(), 0700) == 0;
    }

    bool allowSameNetwork() const
    {
        QFile hba(dataFolder() + QStringLiteral("/pg_hba.conf"));
        const QByteArray line = "host all all samenet scram-sha-256\n";
        return hba.open(QIODevice::WriteOnly | QIODevice::Append) && hba.write(line) == line.size();
    }

    bool writeFile(const QString &path, const QByteArray &contents) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(contents) != contents.size()) {
            return false;
        }
        file.close();
        return !runsAsRoot() || !path.startsWith(m_cluster) ||
               ::chown(QFile::encodeName(path).constData(), m_owner, m_group) == 0;
    }

    // The server's port: one free now on 127.0.0.1, kept across stop() and start().
    bool pickPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return fail(probe.errorString());
        }
        m_port = probe.serverPort();
        return true;
    }

    // As root the program runs as nobody through setpriv; either way it is ended when the
    // test ends, even by a crash, so that no server outlives it.
    QString program(const QString &name) const
    {
        return runsAsRoot() ? QStringLiteral("setpriv") : Binaries + QLatin1Char('/') + name;
    }
    QStringList arguments(const QString &name, const QStringList &arguments) const
    {
        if (!runsAsRoot()) {
            return arguments;
        }
        return QStringList{QStringLiteral("--reuid=%1").arg(m_owner),
                           QStringLiteral("--regid=%1").arg(m_group),
                           QStringLiteral("--clear-groups"),
                           QStringLiteral("--pdeathsig"),
                           QStringLiteral("INT"),
                           Binaries + QLatin1Char('/') + name} +
               arguments;
    }
    static void setUpChild(QProcess &process)
    {
        if (!runsAsRoot()) {
            process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGINT); });
        }
    }

    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }

    Options m_options;
    QTemporaryDir m_dir;
    QString m_cluster;
    uid_t m_owner = 0;
    gid_t m_group = 0;
    QString m_password;
    int m_port = 0;
    QString m_log;
    QString m_error;
    std::unique_ptr<QProcess> m_server;
};

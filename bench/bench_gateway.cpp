// The gateway's figures, each a median of paired runs made in turn (the order turning from
// round to round) on the same machine:
//   accept  POST /v1/messages accepted per second from 16 concurrent clients, against a bare
//           loop of the same store insert and commit (the store's own Outbox::add) at the
//           same synchronous setting, into a database file in the same folder;
//   send    messages sent per second through telvor-sim with no gap between its reports,
//           against a bare lock-step client sending the same requests to the same simulator,
//           and against a bare loop that makes the same round trip and one SQLite commit (WAL,
//           synchronous=FULL: the store's own claim) a message, in the same folder: what
//           durability costs;
//   tmpfs   the same send, the database on /dev/shm (a commit costs no flush to a disk),
//           against the bare lock-step client, and the gateway's CPU time (user and system,
//           from /proc) per message over CPU_MESSAGES, posting them included;
//   memory  the gateway's resident memory with 100,000 messages queued against an empty
//           outbox (the module down, so that they stay queued);
//   modules messages sent per second through 2 and 4 simulators as the gateway's modules,
//           each answering after the same --delay, against 1 such module; and through 4
//           against 1 with no delay, SEND_MESSAGES each, where the commits bound the rate.
// Prints Markdown tables; the programs' own standard error is passed on, shortened.
//
// Usage: bench_gateway GATEWAY SIM FOLDER ROUNDS ACCEPT_MESSAGES SEND_MESSAGES QUEUED
//                      MODULE_MESSAGES MODULE_DELAY_MS CPU_MESSAGES

#include "bench/stats.h"
#include "sms/devicereport.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"
#include "store/database.h"
#include "store/outbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int StartMs = 10000;
constexpr int Clients = 16;
constexpr QLatin1StringView Token("bench-token");

QString Number(int i)
{
    return QStringLiteral("138%1").arg(i % 100000000, 8, 10, QLatin1Char('0'));
}

// Runs the event loop until done() holds or the time is up. Unlike a test's wait it never
// sleeps between events, which would throttle the clients being timed.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QTimer tick; // wakes the loop now and then, so that the deadline is seen
    tick.start(100);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A program under measurement, its standard error kept in memory and passed on shortened.
class Program
{
public:
    explicit Program(const QString &name) : m_name(name)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { m_errors += process.readAllStandardError(); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            static_cast<void>(
                WaitUntil([this] { return process.state() == QProcess::NotRunning; }, StartMs));
        }
        // Its log has a line per message: the first and last few lines say how it went.
        if (m_errors.trimmed().isEmpty())
            return;
        const QList<QByteArray> lines = m_errors.trimmed().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i < 4 || i >= lines.size() - 4)
                std::fprintf(stderr, "%s\n", lines[i].constData());
            else if (i == 4)
                std::fprintf(stderr, "%s: (%lld lines more)\n", qPrintable(m_name),
                             static_cast<long long>(lines.size() - 8));
        }
    }

    // Starts it and waits for the line that names its port.
    quint16 start(const QString &path, const QStringList &arguments, const QString &portPattern,
                  bool inOutput)
    {
        process.start(path, arguments);
        const QRegularExpression pattern(portPattern);
        QRegularExpressionMatch match;
        static_cast<void>(WaitUntil(
            [&] {
                match = pattern.match(QString::fromUtf8(inOutput ? output : m_errors));
                return match.hasMatch() || process.state() == QProcess::NotRunning;
            },
            StartMs));
        return quint16(match.captured(1).toUInt());
    }

    // User and system time so far, from /proc: the ticks of fields 14 and 15; -1 when unread.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // The name in parentheses may hold spaces: the fields are counted after it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }

    double residentMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        }
        return -1;
    }

    QProcess process;
    QByteArray output;

private:
    QString m_name;
    QByteArray m_errors;
};

// A tokens file and a database folder of their own for one gateway.
struct GatewayFiles
{
    explicit GatewayFiles(const QString &folder) : dir(folder + QStringLiteral("/gateway-XXXXXX"))
    {
        QFile tokens(dir.filePath(QStringLiteral("tokens")));
        tokens.open(QIODevice::WriteOnly);
        tokens.write(QByteArray(Token.data(), Token.size()) + '\n');
        tokens.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QStringList arguments(const QStringList &modules) const
    {
        QStringList arguments;
        for (const QString &module : modules)
            arguments << QStringLiteral("--module") << module;
        return arguments +
               QStringList{QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--db"),
                           QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("telvor.db")),
                           QStringLiteral("--tokens"),
                           dir.filePath(QStringLiteral("tokens"))};
    }
    QTemporaryDir dir;
};

QByteArray PostRequest(const QByteArray &body)
{
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           QByteArray(Token.data(), Token.size()) +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray MessagesBody(int first, int count)
{
    QJsonArray to;
    for (int i = first; i < first + count; ++i)
        to.append(Number(i));
    return QJsonDocument(QJsonObject{{QStringLiteral("to"), count == 1 ? to.first() : to},
                                     {QStringLiteral("text"), QStringLiteral("bench 你好")}})
        .toJson(QJsonDocument::Compact);
}

// One keep-alive connection posting one request after another until the shared count is
// reached; counts the answers by status.
class Poster : public QObject
{
public:
    Poster(quint16 port, int *left, QHash<int, int> *statuses, std::function<QByteArray()> next)
        : m_left(left), m_statuses(statuses), m_next(std::move(next))
    {
        connect(&m_socket, &QTcpSocket::connected, this, &Poster::postNext);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Poster::read);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool idle() const { return m_idle; }

private:
    void postNext()
    {
        if (*m_left <= 0) {
            m_idle = true;
            return;
        }
        --*m_left;
        m_socket.write(PostRequest(m_next()));
    }
    void read()
    {
        m_received += m_socket.readAll();
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QRegularExpression length(QStringLiteral("(?i)content-length: *(\\d+)"));
        const qsizetype bodyBytes =
            length.match(QString::fromLatin1(m_received.left(end))).captured(1).toLongLong();
        if (m_received.size() < end + 4 + bodyBytes)
            return;
        ++(*m_statuses)[m_received.mid(9, 3).toInt()];
        m_received.remove(0, end + 4 + bodyBytes);
        postNext();
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    int *m_left;
    QHash<int, int> *m_statuses;
    std::function<QByteArray()> m_next;
    bool m_idle = false;
};

// Posts count requests made by next over `clients` connections; seconds, or -1.
double PostAll(quint16 port, int count, int clients, const std::function<QByteArray()> &next,
               int deadlineMs)
{
    int left = count;
    QHash<int, int> statuses;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Poster>> posters;
    for (int i = 0; i < clients; ++i)
        posters.push_back(std::make_unique<Poster>(port, &left, &statuses, next));
    const bool done = WaitUntil(
        [&] {
            return std::all_of(posters.begin(), posters.end(),
                               [](const auto &poster) { return poster->idle(); });
        },
        deadlineMs);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!done || statuses.value(202) != count) {
        std::fprintf(stderr, "bench_gateway: posts did not all get 202:");
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
            std::fprintf(stderr, " %d x%d", it.key(), it.value());
        std::fprintf(stderr, "%s\n", done ? "" : " (deadline passed)");
        return -1;
    }
    return seconds;
}

quint16 UnlistenedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString DownModule()
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(UnlistenedPort());
}

// Free ports, and no gap between the simulator's reports.
QStringList SimArguments()
{
    return QStringLiteral("--tcp-port 0 --udp-port 0 --gap 0").split(u' ');
}

const QString GatewayPort = QStringLiteral(" port (\\d+), store ");
const QString SimPort = QStringLiteral("listening on TCP \\S+:(\\d+) and");

// Posts that many messages in posts of 1,000 recipients on one connection.
bool PostInBatches(quint16 port, int messages)
{
    constexpr int PerPost = 1000;
    int first = 0;
    const auto next = [&] {
        const int count = std::min(PerPost, messages - first);
        first += count;
        return MessagesBody(first - count, count);
    };
    return PostAll(port, (messages + PerPost - 1) / PerPost, 1, next, 600000) >= 0;
}

struct Paths
{
    QString gateway;
    QString simulator;
    QString folder;
};

// A gateway whose module cannot be reached, so that what it takes stays queued; its port.
quint16 StartWithModuleDown(Program &gateway, const GatewayFiles &files, const Paths &paths)
{
    return gateway.start(paths.gateway, files.arguments({DownModule()}), GatewayPort, false);
}

double AcceptedPerSecondThroughGateway(const Paths &paths, int messages)
{
    GatewayFiles files(paths.folder);
    Program gateway(QStringLiteral("telvor-gateway"));
    const quint16 port = StartWithModuleDown(gateway, files, paths);
    if (port == 0)
        return -1;
    int i = 0;
    const double seconds = PostAll(
        port, messages, Clients, [&] { return MessagesBody(i++, 1); }, 600000);
    return seconds > 0 ? messages / seconds : -1;
}

// A fresh SQLite store of the bare loops, beside the gateway's; null (and a line on standard
// error) when it cannot be made.
std::unique_ptr<StoreDatabase> OpenBareStore(const QTemporaryDir &dir)
{
    QString error;
    std::unique_ptr<StoreDatabase> database = StoreDatabase::open(
        StoreLocation::sqlite(dir.filePath(QStringLiteral("telvor.db"))), &error);
    if (!database)
        std::fprintf(stderr, "bench_gateway: %s\n", qPrintable(error));
    return database;
}

double AcceptedPerSecondBare(const Paths &paths, int messages)
{
    QTemporaryDir dir(paths.folder + QStringLiteral("/bare-XXXXXX"));
    const std::unique_ptr<StoreDatabase> database = OpenBareStore(dir);
    if (!database)
        return -1;
    Outbox outbox(*database, messages + 1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < messages; ++i) {
        const NewMessage message{Number(i), QStringLiteral("bench 你好"), QString(), {}, {}};
        const Outbox::AddResult added =
            outbox.add({message}, {}, NowMs(),
                       [](const QList<qint64> &ids) { return QByteArray::number(ids.first()); });
        if (added.status != Outbox::AddStatus::Added)
            return -1;
    }
    return messages / (clock.nsecsElapsed() / 1e9);
}

// The requests in the simulator's transcript, one line each: its other lines (the first, the
// connection, under --delay each reply sent later) are not counted.
int Answered(const Program &simulator)
{
    return int(simulator.output.count(" request number="));
}

// Through the gateway, its database in folder; cpuMicros, when given, gets the gateway's CPU
// time per message.
double SentPerSecondThroughGateway(const Paths &paths, const QString &folder, int messages,
                                   double *cpuMicros = nullptr)
{
    Program simulator(QStringLiteral("telvor-sim"));
    const quint16 simPort = simulator.start(paths.simulator, SimArguments(), SimPort, true);
    GatewayFiles files(folder);
    Program gateway(QStringLiteral("telvor-gateway"));
    const quint16 port = gateway.start(
        paths.gateway, files.arguments({QStringLiteral("tcp://127.0.0.1:%1").arg(simPort)}),
        GatewayPort, false);
    if (simPort == 0 || port == 0)
        return -1;
    const double cpuBefore = gateway.cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (!PostInBatches(port, messages))
        return -1;
    if (!WaitUntil([&] { return Answered(simulator) >= messages; }, 600000))
        return -1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (cpuMicros)
        *cpuMicros = (gateway.cpuSeconds() - cpuBefore) * 1e6 / messages;
    return messages / seconds;
}

// A lock-step client of the simulator; commit, when given, runs before each request and
// false from it ends the run.
double SentPerSecondBare(const Paths &paths, int messages,
                         const std::function<bool()> &commit = nullptr)
{
    Program simulator(QStringLiteral("telvor-sim"));
    const quint16 simPort = simulator.start(paths.simulator, SimArguments(), SimPort, true);
    QTcpSocket socket;
    QByteArray received;
    int answers = 0;
    int sent = 0;
    bool failed = false;
    const auto sendNext = [&] {
        if (commit && !commit()) {
            failed = true;
            return;
        }
        socket.write(
            EncodeWireText(BuildSendRequest(Number(sent++), QStringLiteral("bench 你好"))));
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        const std::optional<DeviceReport> report = ParseDeviceReport(DecodeWireText(received));
        if (!report)
            return;
        received.clear();
        if (++answers < messages)
            sendNext();
    });
    QElapsedTimer clock;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        // Each request goes out at once, never held back for an acknowledgement.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clock.start();
        sendNext();
    });
    socket.connectToHost(QHostAddress::LocalHost, simPort);
    if (!WaitUntil([&] { return answers >= messages || failed; }, 600000) || failed)
        return -1;
    return messages / (clock.nsecsElapsed() / 1e9);
}

// The bare lock-step client with one commit a message: the store's own claim of a message
// queued before, in a database in the same folder as the gateway's.
double SentPerSecondBareWithCommit(const Paths &paths, int messages)
{
    QTemporaryDir dir(paths.folder + QStringLiteral("/bare-XXXXXX"));
    const std::unique_ptr<StoreDatabase> database = OpenBareStore(dir);
    if (!database)
        return -1;
    Outbox outbox(*database, messages + 1);
    QList<NewMessage> queued;
    for (int i = 0; i < messages; ++i)
        queued.append({Number(i), QStringLiteral("bench 你好"), QString(), {}, {}});
    if (outbox.add(queued, {}, NowMs(), [](const QList<qint64> &) { return QByteArray(); })
            .status != Outbox::AddStatus::Added)
        return -1;
    const Claimer claimer{QStringLiteral("bench"), QStringLiteral("m"), 60000};
    return SentPerSecondBare(paths, messages, [&] {
        std::optional<ClaimedMessage> claimed;
        return outbox.claimNext(claimer, NowMs(), &claimed) && claimed.has_value();
    });
}

// Messages sent per second through `modules` simulators, each answering after delayMs.
double SentPerSecondThroughModules(const Paths &paths, int modules, int delayMs, int messages)
{
    std::vector<std::unique_ptr<Program>> simulators;
    QStringList urls;
    for (int i = 0; i < modules; ++i) {
        simulators.push_back(std::make_unique<Program>(QStringLiteral("telvor-sim")));
        const quint16 port = simulators.back()->start(
            paths.simulator,
            SimArguments() + QStringList{QStringLiteral("--delay"), QString::number(delayMs)},
            SimPort, true);
        if (port == 0)
            return -1;
        urls.append(QStringLiteral("m%1=tcp://127.0.0.1:%2").arg(i).arg(port));
    }
    GatewayFiles files(paths.folder);
    Program gateway(QStringLiteral("telvor-gateway"));
    const quint16 port = gateway.start(paths.gateway, files.arguments(urls), GatewayPort, false);
    if (port == 0)
        return -1;
    QElapsedTimer clock;
    clock.start();
    if (!PostInBatches(port, messages))
        return -1;
    const auto answered = [&] {
        int all = 0;
        for (const auto &simulator : simulators)
            all += Answered(*simulator);
        return all;
    };
    if (!WaitUntil([&] { return answered() >= messages; }, 600000))
        return -1;
    return messages / (clock.nsecsElapsed() / 1e9);
}

// The gateway's resident memory after start, or after `queued` messages were posted.
double ResidentMiB(const Paths &paths, int queued)
{
    GatewayFiles files(paths.folder);
    Program gateway(QStringLiteral("telvor-gateway"));
    const quint16 port = StartWithModuleDown(gateway, files, paths);
    if (port == 0)
        return -1;
    if (queued > 0 && !PostInBatches(port, queued))
        return -1;
    // A scrape and a page of the list, as a monitor and a caller would make.
    const QByteArray scrape = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(scrape);
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    static_cast<void>(WaitUntil([&] { return answer.contains("telvor"); }, StartMs));
    return gateway.residentMiB();
}

using Measure = std::function<double()>;

// Runs a and b in turn for each round, a first in even rounds; their values per round.
void Paired(int rounds, const Measure &a, const Measure &b, QList<double> *as, QList<double> *bs)
{
    for (int round = 0; round < rounds; ++round) {
        double x = 0;
        double y = 0;
        if (round % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        if (x > 0 && y > 0) {
            as->append(x);
            bs->append(y);
        }
    }
}

void Table(const char *what, const char *aName, const char *bName, const QList<double> &as,
           const QList<double> &bs, const QList<double> &figure, const char *figureName,
           int decimals)
{
    std::printf("%s (%lld paired rounds)\n\n", what, static_cast<long long>(as.size()));
    std::printf("| run | median (min-max) |\n|---|---|\n");
    std::printf("| %s | %s |\n", aName, qPrintable(Spread(as, decimals)));
    std::printf("| %s | %s |\n", bName, qPrintable(Spread(bs, decimals)));
    std::printf("| %s | %s |\n\n", figureName, qPrintable(Spread(figure, 2)));
    std::fflush(stdout);
}

// 1, 2 and 4 modules in turn each round, the order turning from round to round; the ratios
// of each round's runs against its one-module run.
void ModulesTable(const Paths &paths, int rounds, int messages, int delayMs)
{
    constexpr int Counts[] = {1, 2, 4};
    QList<double> rates[3];
    QList<double> ratios[2];
    for (int round = 0; round < rounds; ++round) {
        double rate[3] = {};
        for (int step = 0; step < 3; ++step) {
            const int which = (round + step) % 3;
            rate[which] = SentPerSecondThroughModules(paths, Counts[which], delayMs, messages);
        }
        if (rate[0] <= 0 || rate[1] <= 0 || rate[2] <= 0)
            continue;
        for (int i = 0; i < 3; ++i)
            rates[i].append(rate[i]);
        ratios[0].append(rate[1] / rate[0]);
        ratios[1].append(rate[2] / rate[0]);
    }
    std::printf("Messages sent per second through 1, 2 and 4 telvor-sim modules of --delay %d, "
                "%d each run (%lld rounds, the order turning)\n\n",
                delayMs, messages, static_cast<long long>(ratios[0].size()));
    std::printf("| run | median (min-max) |\n|---|---|\n");
    for (int i = 0; i < 3; ++i)
        std::printf("| %d module(s) | %s |\n", Counts[i], qPrintable(Spread(rates[i], 1)));
    std::printf("| 2 against 1 | %s |\n", qPrintable(Spread(ratios[0], 2)));
    std::printf("| 4 against 1 (target >= 3.5) | %s |\n\n", qPrintable(Spread(ratios[1], 2)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 11) {
        std::fprintf(stderr, "usage: bench_gateway GATEWAY SIM FOLDER ROUNDS ACCEPT_MESSAGES "
                             "SEND_MESSAGES QUEUED MODULE_MESSAGES MODULE_DELAY_MS "
                             "CPU_MESSAGES\n");
        return 2;
    }
    const Paths paths{arguments[1], arguments[2], arguments[3]};
    const int rounds = arguments[4].toInt();
    const int acceptMessages = arguments[5].toInt();
    const int sendMessages = arguments[6].toInt();
    const int queued = arguments[7].toInt();
    const int moduleMessages = arguments[8].toInt();
    const int moduleDelayMs = arguments[9].toInt();
    const int cpuMessages = arguments[10].toInt();

    QList<double> gateway, bare;
    Paired(
        rounds, [&] { return AcceptedPerSecondThroughGateway(paths, acceptMessages); },
        [&] { return AcceptedPerSecondBare(paths, acceptMessages); }, &gateway, &bare);
    Table(
        qPrintable(QStringLiteral("Messages accepted per second, %1 each run").arg(acceptMessages)),
        "POST /v1/messages, 16 clients", "bare store insert + commit", gateway, bare,
        Ratios(gateway, bare), "ratio (target >= 0.5)", 0);

    gateway.clear();
    bare.clear();
    Paired(
        rounds, [&] { return SentPerSecondThroughGateway(paths, paths.folder, sendMessages); },
        [&] { return SentPerSecondBare(paths, sendMessages); }, &gateway, &bare);
    Table(qPrintable(
              QStringLiteral("Messages sent per second through telvor-sim --gap 0, %1 each run")
                  .arg(sendMessages)),
          "telvor-gateway", "bare lock-step client", gateway, bare, Ratios(gateway, bare), "ratio",
          0);

    gateway.clear();
    bare.clear();
    Paired(
        rounds, [&] { return SentPerSecondThroughGateway(paths, paths.folder, sendMessages); },
        [&] { return SentPerSecondBareWithCommit(paths, sendMessages); }, &gateway, &bare);
    Table(qPrintable(QStringLiteral("Messages sent per second through telvor-sim --gap 0, SQLite "
                                    "on disk, %1 each run")
                         .arg(sendMessages)),
          "telvor-gateway", "bare lock-step client + one SQLite commit a message", gateway, bare,
          Ratios(gateway, bare), "ratio (target >= 0.9)", 0);

    const QTemporaryDir memory(QStringLiteral("/dev/shm/telvor-bench-XXXXXX"));
    if (memory.isValid()) {
        gateway.clear();
        bare.clear();
        QList<double> cpu;
        Paired(
            rounds,
            [&] {
                double micros = -1;
                const double rate =
                    SentPerSecondThroughGateway(paths, memory.path(), cpuMessages, &micros);
                if (rate > 0)
                    cpu.append(micros);
                return rate;
            },
            [&] { return SentPerSecondBare(paths, cpuMessages); }, &gateway, &bare);
        Table(qPrintable(QStringLiteral("Messages sent per second through telvor-sim --gap 0, "
                                        "SQLite on /dev/shm (tmpfs), %1 each run")
                             .arg(cpuMessages)),
              "telvor-gateway", "bare lock-step client", gateway, bare, Ratios(gateway, bare),
              "ratio (target >= 0.6)", 0);
        std::printf("telvor-gateway's CPU time per message in those runs, user + system, "
                    "posting included: %s µs (target <= 60)\n\n",
                    qPrintable(Spread(cpu, 1)));
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "bench_gateway: no folder on /dev/shm, the tmpfs runs left out\n");
    }

    QList<double> full, empty;
    Paired(
        rounds, [&] { return ResidentMiB(paths, queued); }, [&] { return ResidentMiB(paths, 0); },
        &full, &empty);
    QList<double> growth;
    for (qsizetype i = 0; i < full.size(); ++i)
        growth.append(full[i] - empty[i]);
    Table(qPrintable(QStringLiteral("Resident memory of telvor-gateway, MiB, %1 messages queued")
                         .arg(queued)),
          "queued", "empty outbox", full, empty, growth, "difference, MiB (target <= 50)", 1);

    ModulesTable(paths, rounds, moduleMessages, moduleDelayMs);

    QList<double> four, one;
    Paired(
        rounds, [&] { return SentPerSecondThroughModules(paths, 4, 0, sendMessages); },
        [&] { return SentPerSecondThroughModules(paths, 1, 0, sendMessages); }, &four, &one);
    Table(qPrintable(QStringLiteral("Messages sent per second through 4 and 1 telvor-sim modules "
                                    "of --gap 0 and no delay, SQLite on disk, %1 each run")
                         .arg(sendMessages)),
          "4 modules", "1 module", four, one, Ratios(four, one), "4 against 1 (target >= 2.5)", 0);
    return 0;
}

// Messages claimed per second by the store, each figure a median of runs made in turn (the
// order turning from round to round) on the same machine. Every run takes N queued messages
// the way the gateway's sender does: a claim that marks the request going out, committed,
// then the finish as sent sharing the next claim's commit (store_claimer, one process and one
// connection per claimer):
//   8 on PostgreSQL  eight claimers at once on one PostgreSQL server of the benchmark's own
//                    (fsync on, its data in a temporary folder on the disk), a database each run;
//   1 on SQLite      the one writer a SQLite store has, on a file in FOLDER (WAL,
//                    synchronous=FULL);
//   1 on PostgreSQL  one claimer on the same server: what one claim costs on one connection.
// Prints Markdown tables; the claimers' standard error is passed on.
//
// Usage: bench_claims CLAIMER FOLDER ROUNDS MESSAGES

#include "bench/stats.h"
#include "store/database.h"
#include "store/outbox.h"
#include "tests/common/childprocess.h"
#include "tests/common/postgresserver.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 600000;
constexpr int AddBatch = 500;

struct Setting
{
    QString claimer;
    QString folder;
    int messages = 0;
};

// The store's place for one run with N messages queued in it, or nullopt.
std::optional<StoreLocation> Queued(const StoreLocation &where, int messages)
{
    QString error;
    const std::unique_ptr<StoreDatabase> store = StoreDatabase::open(where, &error);
    if (!store) {
        std::fprintf(stderr, "bench_claims: %s\n", qPrintable(error));
        return std::nullopt;
    }
    Outbox outbox(*store, messages);
    const auto answer = [](const QList<qint64> &) { return QByteArray("ok"); };
    for (int added = 0; added < messages; added += AddBatch) {
        const QList<NewMessage> batch(
            qMin(AddBatch, messages - added),
            NewMessage{QStringLiteral("13800000000"), QStringLiteral("hello"), {}, {}, {}});
        if (outbox.add(batch, {}, 0, answer).status != Outbox::AddStatus::Added) {
            std::fprintf(stderr, "bench_claims: the messages could not be queued\n");
            return std::nullopt;
        }
    }
    return where;
}

// Claims per second of count claimers started together on the location; 0 when a run failed.
double ClaimsPerSecond(const Setting &setting, const QString &location, const QString &passwordFile,
                       int count)
{
    std::vector<std::unique_ptr<ChildProcess>> claimers;
    for (int i = 0; i < count; ++i) {
        claimers.push_back(std::make_unique<ChildProcess>(WaitMs));
        claimers.back()->start(setting.claimer,
                               {location, passwordFile, QStringLiteral("bench-%1").arg(i),
                                QStringLiteral("module"), QString::number(setting.messages),
                                QStringLiteral("take")});
    }
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        if (!claimer->waitForFirstLine() || claimer->lines().constFirst() != u"ready") {
            std::fprintf(stderr, "%s", qPrintable(claimer->errors()));
            return 0;
        }
    }
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        claimer->write("go\n");
    }
    static const QRegularExpression took(QStringLiteral("^took (\\d+) in (\\d+) ms$"));
    qint64 longestMs = 0;
    int taken = 0;
    for (const std::unique_ptr<ChildProcess> &claimer : claimers) {
        if (!claimer->waitForExit() || claimer->exitCode() != 0) {
            std::fprintf(stderr, "%s", qPrintable(claimer->errors()));
            return 0;
        }
        const QRegularExpressionMatch match = took.match(claimer->lines().constLast());
        taken += match.captured(1).toInt();
        longestMs = qMax(longestMs, match.captured(2).toLongLong());
    }
    if (taken != setting.messages || longestMs <= 0) {
        std::fprintf(stderr, "bench_claims: %d of %d messages taken\n", taken, setting.messages);
        return 0;
    }
    return setting.messages * 1000.0 / double(longestMs);
}

double OnPostgresql(const Setting &setting, PostgresServer &server, int claimers)
{
    static int databases = 0;
    const QString name = QStringLiteral("claims%1").arg(++databases);
    QString error;
    std::optional<StoreLocation> where = ParseStoreLocation(server.url(name), &error);
    if (!server.createDatabase(name) || !where ||
        !ReadStorePassword(server.passwordFile(), &*where, &error) ||
        !Queued(*where, setting.messages)) {
        std::fprintf(stderr, "bench_claims: %s%s\n", qPrintable(server.errorText()),
                     qPrintable(error));
        return 0;
    }
    return ClaimsPerSecond(setting, server.url(name), server.passwordFile(), claimers);
}

double OnSqlite(const Setting &setting)
{
    QTemporaryDir dir(setting.folder + QStringLiteral("/claims-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("telvor.db"));
    if (!dir.isValid() || !Queued(StoreLocation::sqlite(path), setting.messages)) {
        return 0;
    }
    return ClaimsPerSecond(setting, path, QStringLiteral("-"), 1);
}

using Measure = std::function<double()>;

// Each round runs every measure once, starting one further along each time; a round in which
// any failed is left out.
QList<QList<double>> InTurn(int rounds, const QList<Measure> &measures)
{
    QList<QList<double>> figures(measures.size());
    for (int round = 0; round < rounds; ++round) {
        QList<double> these(measures.size());
        for (qsizetype i = 0; i < measures.size(); ++i) {
            const qsizetype which = (round + i) % measures.size();
            these[which] = measures[which]();
        }
        if (std::all_of(these.begin(), these.end(), [](double x) { return x > 0; })) {
            for (qsizetype i = 0; i < measures.size(); ++i) {
                figures[i].append(these[i]);
            }
        }
    }
    return figures;
}

void Table(const QString &what, const char *aName, const char *bName, const QList<double> &as,
           const QList<double> &bs, const char *ratioName)
{
    std::printf("%s (%lld rounds)\n\n", qPrintable(what), static_cast<long long>(as.size()));
    std::printf("| run | median (min-max) |\n|---|---|\n");
    std::printf("| %s | %s |\n", aName, qPrintable(Spread(as, 0)));
    std::printf("| %s | %s |\n", bName, qPrintable(Spread(bs, 0)));
    std::printf("| %s | %s |\n\n", ratioName, qPrintable(Spread(Ratios(as, bs), 2)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: bench_claims CLAIMER FOLDER ROUNDS MESSAGES\n");
        return 2;
    }
    const Setting setting{arguments[1], arguments[2], arguments[4].toInt()};
    const int rounds = arguments[3].toInt();
    PostgresServer::Options options;
    options.durable = true;
    PostgresServer server(options);
    if (!server.init()) {
        std::fprintf(stderr, "bench_claims: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    const QList<QList<double>> figures =
        InTurn(rounds,
               {[&] { return OnPostgresql(setting, server, 8); }, [&] { return OnSqlite(setting); },
                [&] { return OnPostgresql(setting, server, 1); }});
    const QString what = QStringLiteral("Messages claimed per second, %1 each run");
    Table(what.arg(setting.messages), "8 claimers on one PostgreSQL", "1 claimer on SQLite",
          figures[0], figures[1], "ratio");
    Table(what.arg(setting.messages), "8 claimers on one PostgreSQL", "1 claimer on PostgreSQL",
          figures[0], figures[2], "ratio");
    return 0;
}

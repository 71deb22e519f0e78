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
// With BEFORE, a claimer built from an earlier source, the one claimer on PostgreSQL and on
// SQLite also run with it in the same rounds, the ratios taken round by round (its schema may
// be older: the claimers open the store, then the messages are queued in it by plain SQL).
// Prints Markdown tables; the claimers' standard error is passed on.
//
// Usage: bench_claims CLAIMER FOLDER ROUNDS MESSAGES [BEFORE]

#include "bench/stats.h"
#include "store/database.h"
#include "tests/common/childprocess.h"
#include "tests/common/postgresserver.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 600000;

struct Setting
{
    QString claimer;
    QString folder;
    int messages = 0;
};

constexpr char FillOutbox[] =
    "WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
    " INSERT INTO messages (recipient, body, status, attempts, next_attempt_at, created_at,"
    " updated_at) SELECT '13800000000', 'hello', 'queued', 0, 0, 0, 0 FROM n";

// Queues the messages of a run in the store the claimers opened (and brought to their schema),
// through a connection of its own that changes no schema, in one statement. The statistics of
// the table are made then, as PostgreSQL's autovacuum has them for a store in service: a
// planner without them takes a claim for the one row of a tiny table. False and a line on
// standard error when it failed.
bool Fill(const StoreLocation &where, int messages)
{
    const QString name = QStringLiteral("bench_claims-fill");
    bool filled = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(where.dialect == Sql::Dialect::Sqlite
                                                              ? QStringLiteral("QSQLITE")
                                                              : QStringLiteral("QPSQL"),
                                                          name);
        database.setDatabaseName(where.dialect == Sql::Dialect::Sqlite ? where.path
                                                                       : where.database);
        database.setHostName(where.host);
        database.setPort(where.port);
        database.setUserName(where.user);
        database.setPassword(where.password);
        QSqlQuery query(database);
        filled = database.open() && query.exec(QString::fromLatin1(FillOutbox).arg(messages)) &&
                 query.exec(QStringLiteral("ANALYZE"));
        if (!filled) {
            std::fprintf(stderr, "bench_claims: the messages could not be queued: %s%s\n",
                         qPrintable(database.lastError().text()),
                         qPrintable(query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return filled;
}

// Claims per second of count claimers started together on the location, once they opened
// the store; 0 when a run failed.
double ClaimsPerSecond(const Setting &setting, const QString &claimerProgram,
                       const StoreLocation &where, const QString &location,
                       const QString &passwordFile, int count)
{
    std::vector<std::unique_ptr<ChildProcess>> claimers;
    for (int i = 0; i < count; ++i) {
        claimers.push_back(std::make_unique<ChildProcess>(WaitMs));
        claimers.back()->start(claimerProgram,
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
    if (!Fill(where, setting.messages)) {
        return 0;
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

double OnPostgresql(const Setting &setting, PostgresServer &server, int claimers,
                    const QString &claimerProgram)
{
    static int databases = 0;
    const QString name = QStringLiteral("claims%1").arg(++databases);
    QString error;
    std::optional<StoreLocation> where = ParseStoreLocation(server.url(name), &error);
    if (!server.createDatabase(name) || !where ||
        !ReadStorePassword(server.passwordFile(), &*where, &error)) {
        std::fprintf(stderr, "bench_claims: %s%s\n", qPrintable(server.errorText()),
                     qPrintable(error));
        return 0;
    }
    return ClaimsPerSecond(setting, claimerProgram, *where, server.url(name), server.passwordFile(),
                           claimers);
}

double OnSqlite(const Setting &setting, const QString &claimerProgram)
{
    QTemporaryDir dir(setting.folder + QStringLiteral("/claims-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("telvor.db"));
    if (!dir.isValid()) {
        return 0;
    }
    return ClaimsPerSecond(setting, claimerProgram, StoreLocation::sqlite(path), path,
                           QStringLiteral("-"), 1);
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
    if (arguments.size() != 5 && arguments.size() != 6) {
        std::fprintf(stderr, "usage: bench_claims CLAIMER FOLDER ROUNDS MESSAGES [BEFORE]\n");
        return 2;
    }
    const Setting setting{arguments[1], arguments[2], arguments[4].toInt()};
    const int rounds = arguments[3].toInt();
    const QString before = arguments.value(5);
    PostgresServer::Options options;
    options.durable = true;
    PostgresServer server(options);
    if (!server.init()) {
        std::fprintf(stderr, "bench_claims: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    QList<Measure> measures = {[&] { return OnPostgresql(setting, server, 8, setting.claimer); },
                               [&] { return OnSqlite(setting, setting.claimer); },
                               [&] { return OnPostgresql(setting, server, 1, setting.claimer); }};
    if (!before.isEmpty()) {
        measures.append([&] { return OnPostgresql(setting, server, 1, before); });
        measures.append([&] { return OnSqlite(setting, before); });
    }
    const QList<QList<double>> figures = InTurn(rounds, measures);
    const QString what = QStringLiteral("Messages claimed per second, %1 each run");
    Table(what.arg(setting.messages), "8 claimers on one PostgreSQL", "1 claimer on SQLite",
          figures[0], figures[1], "ratio");
    Table(what.arg(setting.messages), "8 claimers on one PostgreSQL", "1 claimer on PostgreSQL",
          figures[0], figures[2], "ratio");
    if (!before.isEmpty()) {
        Table(what.arg(setting.messages), "1 claimer on PostgreSQL",
              "1 claimer on PostgreSQL, built before", figures[2], figures[3], "ratio");
        Table(what.arg(setting.messages), "1 claimer on SQLite",
              "1 claimer on SQLite, built before", figures[1], figures[4], "ratio");
    }
    return 0;
}

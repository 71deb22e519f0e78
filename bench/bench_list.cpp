// How long the store takes to list a page of messages out of a large outbox, each figure a
// median of rounds in which every list is read once, in an order turning from round to round.
// The outbox holds N rows, one in a hundred queued and the rest sent (a store of months), put
// there in one statement; the lists are the API's GET /v1/messages?limit=1000, the same with
// status=queued and with status=sent, read by Outbox::list() on a SQLite file in FOLDER (WAL,
// synchronous=FULL) and on a PostgreSQL server of the benchmark's own. The filtered lists are
// also read in the form they had before they had a statement each, a filter that may be off
// written (:any_status = 1 OR status = :status), which reads no index of the status.
// Prints Markdown tables; errors go to standard error.
//
// Usage: bench_list FOLDER ROUNDS ROWS

#include "bench/stats.h"
#include "store/database.h"
#include "store/outbox.h"
#include "tests/common/postgresserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int PageSize = 1000;

constexpr char FillOutbox[] =
    "WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
    " INSERT INTO messages (recipient, body, client_ref, status, attempts, next_attempt_at,"
    " created_at, updated_at, module)"
    " SELECT '13800000000', 'hello', 'ref', CASE WHEN i % 100 = 0 THEN 'queued' ELSE 'sent' END,"
    " 1, 0, 0, 0, 'module' FROM n";

constexpr char FilteredBefore[] =
    "SELECT id, recipient, body, client_ref, status, reason, attempts, created_at, updated_at,"
    " module FROM messages WHERE id > :after AND (:any_status = 1 OR status = :status)"
    " ORDER BY id LIMIT :limit";

// The store with its rows, or nullptr and a line on standard error.
std::unique_ptr<StoreDatabase> Filled(const StoreLocation &where, int rows)
{
    QString error;
    std::unique_ptr<StoreDatabase> store = StoreDatabase::open(where, &error);
    if (!store) {
        std::fprintf(stderr, "bench_list: %s\n", qPrintable(error));
        return nullptr;
    }
    // PostgreSQL counts the rows of each status when it plans the lists: as its autovacuum
    // would have, long before a store has a million rows.
    for (const QString &statement :
         {QString::fromLatin1(FillOutbox).arg(rows), QStringLiteral("ANALYZE")}) {
        QSqlQuery query(store->connection());
        if (!query.exec(statement)) {
            std::fprintf(stderr, "bench_list: %s\n", qPrintable(query.lastError().text()));
            return nullptr;
        }
    }
    return store;
}

// Milliseconds one read takes; 0 when it failed or read no full page.
using Read = std::function<bool()>;
double Milliseconds(const Read &read)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (!read()) {
        std::fprintf(stderr, "bench_list: a list failed or was short\n");
        return 0;
    }
    return double(elapsed.nsecsElapsed()) / 1e6;
}

struct Measure
{
    const char *name;
    Read read;
};

void Table(const QString &what, const QList<Measure> &measures, int rounds)
{
    QList<QList<double>> figures(measures.size());
    for (int round = 0; round < rounds; ++round) {
        QList<double> these(measures.size());
        for (qsizetype i = 0; i < measures.size(); ++i) {
            const qsizetype which = (round + i) % measures.size();
            these[which] = Milliseconds(measures[which].read);
        }
        if (std::all_of(these.begin(), these.end(), [](double x) { return x > 0; })) {
            for (qsizetype i = 0; i < measures.size(); ++i) {
                figures[i].append(these[i]);
            }
        }
    }
    std::printf("%s (%lld rounds)\n\n", qPrintable(what),
                static_cast<long long>(figures[0].size()));
    std::printf("| list | ms, median (min-max) | to the unfiltered list, median (min-max) |\n");
    std::printf("|---|---|---|\n");
    for (qsizetype i = 0; i < measures.size(); ++i) {
        std::printf("| %s | %s | %s |\n", measures[i].name, qPrintable(Spread(figures[i], 2)),
                    qPrintable(Spread(Ratios(figures[i], figures[0]), 2)));
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Every column of a row of FilteredBefore, each read as the outbox reads a message.
QStringList ReadAll(const QSqlQuery &query)
{
    constexpr int Columns = 10;
    QStringList row;
    for (int i = 0; i < Columns; ++i) {
        row.append(query.value(i).toString());
    }
    return row;
}

bool FullPage(const std::optional<QList<StoredMessage>> &page)
{
    return page && page->size() == PageSize;
}

QList<Measure> Lists(StoreDatabase &store, const Outbox &outbox)
{
    const auto before = [&store](const char *status) {
        return [&store, status] {
            const auto page = SelectRows(
                store.runPlannedForValues(FilteredBefore, {{":after", 0},
                                                           {":any_status", 0},
                                                           {":status", QString::fromLatin1(status)},
                                                           {":limit", PageSize}}),
                ReadAll);
            return page && page->size() == PageSize;
        };
    };
    return {
        {"all", [&] { return FullPage(outbox.list({}, 0, PageSize)); }},
        {"status=queued",
         [&] { return FullPage(outbox.list({QStringLiteral("queued")}, 0, PageSize)); }},
        {"status=sent",
         [&] { return FullPage(outbox.list({QStringLiteral("sent")}, 0, PageSize)); }},
        {"status=queued, newest first",
         [&] { return FullPage(outbox.listNewest({QStringLiteral("queued")}, PageSize)); }},
        {"status=queued, the form before", before("queued")},
        {"status=sent, the form before", before("sent")},
    };
}

bool Run(const QString &what, const StoreLocation &where, int rounds, int rows)
{
    const std::unique_ptr<StoreDatabase> store = Filled(where, rows);
    if (!store) {
        return false;
    }
    const Outbox outbox(*store, rows);
    Table(QStringLiteral("Listing %1 messages of %2 on %3").arg(PageSize).arg(rows).arg(what),
          Lists(*store, outbox), rounds);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: bench_list FOLDER ROUNDS ROWS\n");
        return 2;
    }
    const int rounds = arguments[2].toInt();
    const int rows = arguments[3].toInt();
    QTemporaryDir dir(arguments[1] + QStringLiteral("/list-XXXXXX"));
    if (!dir.isValid() ||
        !Run(QStringLiteral("SQLite"),
             StoreLocation::sqlite(dir.filePath(QStringLiteral("telvor.db"))), rounds, rows)) {
        return 1;
    }
    PostgresServer::Options options;
    options.durable = true;
    PostgresServer server(options);
    QString error;
    std::optional<StoreLocation> where;
    if (!server.init() || !server.createDatabase(QStringLiteral("list")) ||
        !(where = ParseStoreLocation(server.url(QStringLiteral("list")), &error)) ||
        !ReadStorePassword(server.passwordFile(), &*where, &error)) {
        std::fprintf(stderr, "bench_list: %s%s\n", qPrintable(server.errorText()),
                     qPrintable(error));
        return 1;
    }
    return Run(QStringLiteral("PostgreSQL"), *where, rounds, rows) ? 0 : 1;
}

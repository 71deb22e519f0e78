#pragma once

#include "store/statements.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// Where the store is: a SQLite file, or a PostgreSQL database that several gateways share.
struct StoreLocation
{
    Sql::Dialect dialect = Sql::Dialect::Sqlite;
    // SQLite: the file.
    QString path;
    // PostgreSQL.
    QString user;
    QString host;
    int port = 5432;
    QString database;
    // Read from a file; empty: libpq looks for it itself (PGPASSFILE, ~/.pgpass). Never
    // written to a log or a command line.
    QString password;

    static StoreLocation sqlite(const QString &path);
    // The location as a log line may show it: the path, or the URL without any password.
    QString text() const;
};

// "postgresql://USER@HOST:PORT/DB" (the port 5432 when left out) is PostgreSQL; "sqlite:PATH",
// or a path with no URL scheme, is a SQLite file. nullopt and an error line for a URL that is not
// of that form, one that carries a password (it belongs in a file, not on a command line), and
// an empty path.
std::optional<StoreLocation> ParseStoreLocation(const QString &db, QString *error);
// Reads the password of a PostgreSQL location from a file (its first line); false and an
// error line when it cannot be read or is empty.
bool ReadStorePassword(const QString &file, StoreLocation *where, QString *error);

using Binding = std::pair<const char *, QVariant>;

// A statement run by StoreDatabase::run(), its rows read while this lives. It is finished
// when this goes, so that a kept SELECT holds no read snapshot (SQLite's WAL) and no result
// that would keep its transaction from committing.
class RanStatement
{
public:
    explicit RanStatement(QSqlQuery *query, bool ran) : m_query(query), m_ran(ran) {}
    // A statement prepared for this run alone, gone with it.
    explicit RanStatement(std::unique_ptr<QSqlQuery> query, bool ran)
        : m_query(query.get()), m_ran(ran), m_own(std::move(query))
    {}
    explicit RanStatement(QString error) : m_error(std::move(error)) {}
    ~RanStatement();
    RanStatement(const RanStatement &) = delete;
    RanStatement &operator=(const RanStatement &) = delete;

    explicit operator bool() const { return m_ran; }
    QSqlQuery *operator->() const { return m_query; }
    const QSqlQuery &operator*() const { return *m_query; }
    QString errorText() const;

private:
    QSqlQuery *m_query = nullptr;
    bool m_ran = false;
    std::unique_ptr<QSqlQuery> m_own;
    QString m_error;
};

// The store's one connection: opened, brought to the current schema (under a lock on
// PostgreSQL, so that several gateways may start at once) and tuned so that a commit is on
// the disk before it returns (SQLite: WAL journal, synchronous=FULL). Not copyable; closes the
// connection when it goes.
class StoreDatabase
{
public:
    // A database, or an error line saying why it cannot be used. A database that cannot
    // be opened or migrated is left exactly as it was.
    static std::unique_ptr<StoreDatabase> open(const StoreLocation &where, QString *error);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase &) = delete;
    StoreDatabase &operator=(const StoreDatabase &) = delete;

    // Every handle of the connection (those the outbox and the inbox keep) stays good across
    // reopen().
    QSqlDatabase connection() const { return QSqlDatabase::database(m_name, false); }
    Sql::Dialect dialect() const { return m_where.dialect; }

    // Whether the database had no tables when it was opened: opening it made them.
    bool isNew() const { return m_new; }

    // Whether the database answers a trivial query and its write lock can be had now.
    bool answers();
    // Whether a write the size of a few messages is committed now (and undone in the same
    // commit): a store that reads but cannot write (a full disk, a file made read-only or
    // deleted) fails it.
    bool takesWrites();
    // SQLite: whether the file at the path is still the one opened. Once it is not (it was
    // deleted, or another file put in its place) the connection is closed for good, so that
    // nothing more is written where nobody will find it: false from then on. Always true for
    // PostgreSQL.
    bool keepsItsFile();
    // Whether a statement that failed failed because the connection to the server is gone, so
    // that reopen() is what helps. Never so for SQLite, whose file needs no connection.
    bool connectionLost();
    // Connects again (after the server went away: the driver does not by itself), listening
    // again on the channels listened on; false and an error line when the server still cannot
    // be reached.
    bool reopen(QString *error);
    // PostgreSQL: driver() emits notification() for each message on the channel (one of
    // Sql::OutboxChannel, Sql::PushesChannel) while the event loop runs. False when it cannot
    // be listened on, always for SQLite, which has no other writer to hear.
    bool listen(const QString &channel);
    QSqlDriver *driver() const { return connection().driver(); }

    // One of the store's statements (an Sql:: text, told apart by where it is) with its values
    // bound, run. Each is prepared on the connection the first time and kept for the next
    // (compiled once by SQLite, planned once by PostgreSQL); the kept ones go with the
    // connection. A connection that is not open (its server away, not reopened yet) fails at
    // once, without the driver's warning for every statement.
    RanStatement run(const char *statement, std::initializer_list<Binding> values)
    {
        return run(statement, values.begin(), values.end());
    }
    // A statement whose best plan depends on its values (a list filtered by a status that few
    // rows or nearly all have): PostgreSQL plans it for each run's values, prepared for that
    // run alone, since a plan made once for any value reads the rows of a rare status among
    // all the others. SQLite's plans never look at the values: it is kept as any other.
    RanStatement runPlannedForValues(const char *statement, const QList<Binding> &values)
    {
        return run(statement, values.constData(), values.constData() + values.size(),
                   m_where.dialect == Sql::Dialect::Sqlite);
    }

private:
    // Which file a path leads to, as the system tells them apart.
    using FileIdentity = std::pair<quint64, quint64>;

    StoreDatabase(QString name, StoreLocation where)
        : m_name(std::move(name)), m_where(std::move(where))
    {}
    bool connect(QString *error);
    RanStatement run(const char *statement, const Binding *first, const Binding *last,
                     bool keep = true);
    // Before the connection closes: a statement prepared on it is of no use on another. The
    // kept ones are put aside, to go with the store after its connection: PostgreSQL's driver
    // would free each on a server that is gone, with a warning each.
    void forgetStatements();
    static std::optional<FileIdentity> IdentifyFile(const QString &path);

    QString m_name;
    StoreLocation m_where;
    QStringList m_channels;
    bool m_new = false;
    // SQLite: the file opened, while it is still there.
    std::optional<FileIdentity> m_file;
    std::unordered_map<const char *, std::unique_ptr<QSqlQuery>> m_statements;
    std::vector<std::unique_ptr<QSqlQuery>> m_forgotten;
};

// The dialect of a connection the store opened.
Sql::Dialect DialectOf(const QSqlDatabase &database);

// Tells the channel's listeners, at the commit of the transaction it runs in (PostgreSQL;
// nothing to do for SQLite); false when the statement failed.
bool Notify(StoreDatabase &store, const char *channel);

// The one number a statement gives (a MIN, a COUNT); nullopt when it failed or gave NULL.
std::optional<qint64> SelectNumber(StoreDatabase &store, const char *statement,
                                   std::initializer_list<Binding> values = {});

// The statement run and the channel told, in one committed transaction; false when nothing
// changed.
bool ChangeAndNotify(StoreDatabase &store, const char *statement,
                     std::initializer_list<Binding> values, const char *channel);

// Every row a read-only statement gave, each made by readRow(query); nullopt when the
// statement failed.
template <typename ReadRow>
auto SelectRows(const RanStatement &query, ReadRow readRow)
    -> std::optional<QList<decltype(readRow(std::declval<const QSqlQuery &>()))>>
{
    if (!query) {
        return std::nullopt;
    }
    QList<decltype(readRow(*query))> rows;
    while (query->next()) {
        rows.append(readRow(*query));
    }
    return rows;
}

// A transaction that is rolled back unless commit() succeeds. Inside a TransactionGroup on
// its connection it is a savepoint: rolled back alone, committed with the group.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase database);
    ~Transaction();
    bool started() const { return m_open; }
    bool commit();

private:
    QSqlDatabase m_database;
    bool m_savepoint = false;
    bool m_open = false;
};

// Several transactions of one thread's connection made one, so that they cost one commit
// (one flush to the disk) together: what each of them commits meanwhile is kept only if the
// group's commit() succeeds. One group at a time on a thread.
class TransactionGroup
{
public:
    explicit TransactionGroup(StoreDatabase &store);
    ~TransactionGroup();
    bool started() const { return m_transaction.started(); }
    // Whether the group's transaction is still there. SQLite ends one by itself on some
    // failures (a full disk, say), and what ran after that would have been committed alone:
    // once it is gone the group is over, and commit() fails.
    bool stillOpen();
    bool commit();

private:
    QSqlDatabase m_database;
    Transaction m_transaction;
};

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
#include <utility>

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
    bool answers() const;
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
    bool connectionLost() const;
    // Connects again (after the server went away: the driver does not by itself), listening
    // again on the channels listened on; false and an error line when the server still cannot
    // be reached.
    bool reopen(QString *error);
    // PostgreSQL: driver() emits notification() for each message on the channel (one of
    // Sql::OutboxChannel, Sql::PushesChannel) while the event loop runs. False when it cannot
    // be listened on, always for SQLite, which has no other writer to hear.
    bool listen(const QString &channel);
    QSqlDriver *driver() const { return connection().driver(); }

private:
    // Which file a path leads to, as the system tells them apart.
    using FileIdentity = std::pair<quint64, quint64>;

    StoreDatabase(QString name, StoreLocation where)
        : m_name(std::move(name)), m_where(std::move(where))
    {}
    bool connect(QString *error);
    static std::optional<FileIdentity> IdentifyFile(const QString &path);

    QString m_name;
    StoreLocation m_where;
    QStringList m_channels;
    bool m_new = false;
    // SQLite: the file opened, while it is still there.
    std::optional<FileIdentity> m_file;
};

using Binding = std::pair<const char *, QVariant>;

// The dialect of a connection the store opened.
Sql::Dialect DialectOf(const QSqlDatabase &database);

// Tells the channel's listeners, at the commit of the transaction it runs in (PostgreSQL;
// nothing to do for SQLite); false when the statement failed.
bool Notify(QSqlDatabase database, const char *channel);

// A prepared statement with its values bound and run; false (and the query's lastError())
// when any step fails.
bool RunStatement(QSqlQuery &query, const char *statement, std::initializer_list<Binding> values);

// The one number a statement without values gives (a MIN, a COUNT); nullopt when it failed or
// gave NULL.
std::optional<qint64> SelectNumber(QSqlDatabase database, const char *statement);

// The statement run and the channel told, in one committed transaction; false when nothing
// changed.
bool ChangeAndNotify(QSqlDatabase database, const char *statement,
                     std::initializer_list<Binding> values, const char *channel);

// Every row a read-only statement gives, each made by readRow(query); nullopt when the
// statement failed.
template <typename ReadRow>
auto SelectRows(QSqlDatabase database, const char *statement, std::initializer_list<Binding> values,
                ReadRow readRow)
    -> std::optional<QList<decltype(readRow(std::declval<const QSqlQuery &>()))>>
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!RunStatement(query, statement, values)) {
        return std::nullopt;
    }
    QList<decltype(readRow(query))> rows;
    while (query.next()) {
        rows.append(readRow(query));
    }
    return rows;
}

// A transaction that is rolled back unless commit() succeeds.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase database);
    ~Transaction();
    bool started() const { return m_open; }
    bool commit();

private:
    QSqlDatabase m_database;
    bool m_open = false;
};

#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

// The store's one connection: opened, brought to the current schema and tuned so that a
// commit is on the disk before it returns (WAL journal, synchronous=FULL). Not copyable;
// closes the connection when it goes.
class StoreDatabase
{
public:
    // A database path, or an error line saying why it cannot be used. A database that cannot
    // be opened or migrated is left exactly as it was.
    static std::unique_ptr<StoreDatabase> open(const QString &path, QString *error);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase &) = delete;
    StoreDatabase &operator=(const StoreDatabase &) = delete;

    QSqlDatabase connection() const { return QSqlDatabase::database(m_name, false); }

    // Whether the database answers a trivial query and its write lock can be had now.
    bool answers() const;

private:
    explicit StoreDatabase(QString name) : m_name(std::move(name)) {}

    QString m_name;
};

using Binding = std::pair<const char *, QVariant>;

// A prepared statement with its values bound and run; false (and the query's lastError())
// when any step fails.
bool RunStatement(QSqlQuery &query, const char *statement, std::initializer_list<Binding> values);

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

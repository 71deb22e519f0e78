#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// Another connection to a SQLite file holding its write lock, as another program would: from
// construction until release() or the end of this object nobody else can write the file.
class SqliteWriteLock
{
public:
    explicit SqliteWriteLock(const QString &path)
        : m_name(QStringLiteral("write lock %1").arg(quintptr(this)))
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        other.setDatabaseName(path);
        if (!other.open()) {
            m_errorText = other.lastError().text();
            return;
        }
        QSqlQuery lock(other);
        m_held = lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
        m_errorText = lock.lastError().text();
    }

    SqliteWriteLock(const SqliteWriteLock &) = delete;
    SqliteWriteLock &operator=(const SqliteWriteLock &) = delete;
    ~SqliteWriteLock() { release(); }

    // False when the file could not be opened or was locked already; errorText() says why.
    bool held() const { return m_held; }
    QString errorText() const { return m_errorText; }

    // The file can be written again; closing the connection ends its transaction.
    void release()
    {
        if (!QSqlDatabase::contains(m_name)) {
            return;
        }
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
        m_held = false;
    }

private:
    QString m_name;
    bool m_held = false;
    QString m_errorText;
};

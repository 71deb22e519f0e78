#pragma once

#include "store/database.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The store of a test that runs parts of the gateway in process: a real SQLite file in a
// folder of its own, removed with it.
class SqliteTestStore
{
public:
    // False when the folder or the store cannot be made; errorText() says why.
    bool open()
    {
        if (!m_dir.isValid()) {
            m_error = m_dir.errorString();
            return false;
        }
        m_database = StoreDatabase::open(StoreLocation::sqlite(path()), &m_error);
        return m_database != nullptr;
    }

    QSqlDatabase connection() const { return m_database->connection(); }
    QString path() const { return m_dir.filePath(QStringLiteral("telvor.db")); }
    QString errorText() const { return m_error; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<StoreDatabase> m_database;
    QString m_error;
};

#pragma once

#include "tests/common/postgresserver.h"

#include <QDir>
#include <QStringList>

#include <memory>

// The store a gateway test runs on: a SQLite file in the test's folder, or a new database on a
// PostgreSQL server of the test program's own, started when first needed and stopped when
// the program ends. A test program that runs its cases once on each has a global data column
// "postgresql".
class GatewayTestStore
{
public:
    // Makes a store for one test; its arguments stay the same until the next prepare(), so
    // that a gateway started again finds what the first left. False when the server or the
    // database cannot be made (errorText() says why).
    bool prepare(bool postgresql, const QString &folder)
    {
        if (!postgresql) {
            m_arguments = {"--db", "sqlite:" + QDir(folder).filePath("telvor.db")};
            return true;
        }
        if (!m_server) {
            m_server = std::make_unique<PostgresServer>();
            if (!m_server->init()) {
                return false;
            }
        }
        const QString database = QStringLiteral("test%1").arg(++m_databases);
        if (!m_server->createDatabase(database)) {
            return false;
        }
        m_arguments = {"--db", m_server->url(database), "--db-password-file",
                       m_server->passwordFile()};
        return true;
    }

    QStringList arguments() const { return m_arguments; }
    QString errorText() const { return m_server ? m_server->errorText() : QString(); }

private:
    std::unique_ptr<PostgresServer> m_server;
    int m_databases = 0;
    QStringList m_arguments;
};

#include "store/database.h"

#include "store/statements.h"

#include <QSqlError>

#include <iterator>
#include <memory>

namespace {

bool RunPlain(QSqlDatabase database, const char *statement, QString *error)
{
    QSqlQuery query(database);
    if (query.exec(QString::fromLatin1(statement))) {
        return true;
    }
    *error = query.lastError().text();
    return false;
}

// The version written in the file; 0 for a database that has none yet.
std::optional<int> StoredVersion(QSqlDatabase database, QString *error)
{
    if (!RunPlain(database, Sql::CreateVersionTable, error)) {
        return std::nullopt;
    }
    QSqlQuery query(database);
    if (!RunStatement(query, Sql::SelectVersion, {})) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    return query.next() ? query.value(0).toInt() : 0;
}

bool WriteVersion(QSqlDatabase database, int from, QString *error)
{
    QSqlQuery query(database);
    const char *statement = from == 0 ? Sql::InsertVersion : Sql::UpdateVersion;
    if (RunStatement(query, statement, {{":version", Sql::SchemaVersion}})) {
        return true;
    }
    *error = query.lastError().text();
    return false;
}

// All steps from the stored version to the current one, in one transaction: a step that
// fails leaves the file as it was.
bool Migrate(QSqlDatabase database, QString *error)
{
    Transaction transaction(database);
    if (!transaction.started()) {
        *error = database.lastError().text();
        return false;
    }
    const std::optional<int> version = StoredVersion(database, error);
    if (!version) {
        return false;
    }
    if (*version > Sql::SchemaVersion) {
        *error = QStringLiteral("its schema version %1 is newer than this program's %2")
                     .arg(*version)
                     .arg(Sql::SchemaVersion);
        return false;
    }
    if (*version == Sql::SchemaVersion) {
        return true;
    }
    for (const char *statement : Sql::MigrationTo1) {
        if (!RunPlain(database, statement, error)) {
            return false;
        }
    }
    if (!WriteVersion(database, *version, error) || !transaction.commit()) {
        if (error->isEmpty()) {
            *error = database.lastError().text();
        }
        return false;
    }
    return true;
}

QString NextConnectionName()
{
    static int count = 0;
    return QStringLiteral("telvor-store-%1").arg(++count);
}

} // namespace

std::unique_ptr<StoreDatabase> StoreDatabase::open(const QString &path, QString *error)
{
    std::unique_ptr<StoreDatabase> store(new StoreDatabase(NextConnectionName()));
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->m_name);
    if (!database.isValid()) {
        *error = QStringLiteral("the SQLite driver of Qt is not installed");
        return nullptr;
    }
    database.setDatabaseName(path);
    // A busy database (another program holding it) is an error after a while, not a hang.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=500"));
    if (!database.open()) {
        *error = database.lastError().text();
        return nullptr;
    }
    if (!Migrate(database, error) || !RunPlain(database, Sql::SqliteJournal, error) ||
        !RunPlain(database, Sql::SqliteSynchronous, error)) {
        return nullptr;
    }
    return store;
}

StoreDatabase::~StoreDatabase()
{
    {
        QSqlDatabase database = connection();
        database.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool StoreDatabase::answers() const
{
    QSqlQuery query(connection());
    if (!RunStatement(query, Sql::Probe, {}) || !query.next()) {
        return false;
    }
    query.finish();
    QString error;
    return RunPlain(connection(), Sql::ProbeWriteLock, &error) &&
           RunPlain(connection(), Sql::ProbeWriteLockDone, &error);
}

bool RunStatement(QSqlQuery &query, const char *statement, std::initializer_list<Binding> values)
{
    if (!query.prepare(QString::fromLatin1(statement))) {
        return false;
    }
    for (const Binding &value : values) {
        query.bindValue(QString::fromLatin1(value.first), value.second);
    }
    return query.exec();
}

Transaction::Transaction(QSqlDatabase database)
    : m_database(std::move(database)), m_open(m_database.transaction())
{}

Transaction::~Transaction()
{
    if (m_open) {
        m_database.rollback();
    }
}

bool Transaction::commit()
{
    if (!m_open || !m_database.commit()) {
        return false;
    }
    m_open = false;
    return true;
}

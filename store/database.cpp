/*
 * Opens a store's SQL connection, brings its schema up to date and runs statements and
 * transactions on SQLite or PostgreSQL. A location is parsed, may get a password from a file, and
 * goes to open(), which connects, migrates in one transaction and sets up the session. From then
 * on run() finds kept statements by the address of their text. A thread-local record of the open
 * group decides whether a Transaction is real or a savepoint, so the inner ones must end before
 * their group. After a lost server, reopen() connects again under the same name and prepares
 * statements anew.
 */
#include "store/database.h"

#include "base/endpointtext.h"
#include "base/secretfile.h"
#include "store/statements.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <atomic>
#include <iterator>
#include <memory>

#ifdef TELVOR_UNIX_CODE
#include <sys/stat.h>
#endif

namespace {

constexpr char PostgresqlScheme[] = "postgresql";

// A server that went away or went silent is an error within seconds, not a hang: the connection
// is given up when it cannot be made, when the kept-alive peer stops answering or when sent
// bytes stay unacknowledged, and no statement (a lock waited for) runs longer than 10 s. The
// server's notices (a table that exists already) stay out of the program's output.
constexpr char PostgresqlConnectOptions[] =
    "connect_timeout=5;keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
    "tcp_user_timeout=10000;options='-c statement_timeout=10000 -c client_min_messages=warning'";

// For texts without values whose rows nobody reads: the query goes on return. The error is written
// on failure alone, so callers can test whether it is still empty.
bool RunPlain(QSqlDatabase database, const char *statement, QString *error)
{
    if (!database.isOpen()) {
        *error = QStringLiteral("the database is not open");
        return false;
    }
    QSqlQuery query(database);
    if (query.exec(QString::fromLatin1(statement))) {
        return true;
    }
    *error = query.lastError().text();
    return false;
}

// The version written in the database; 0 for one that has none yet.
std::optional<int> StoredVersion(StoreDatabase &store, QString *error)
{
    // Runs before the read on each open, so that a new database gives "no row" below instead of a
    // failed SELECT.
    if (!RunPlain(store.connection(), Sql::CreateVersionTable, error)) {
        return std::nullopt;
    }
    const RanStatement query = store.run(Sql::SelectVersion, {});
    if (!query) {
        *error = query.errorText();
        return std::nullopt;
    }
    return query->next() ? query->value(0).toInt() : 0;
}

bool WriteVersion(StoreDatabase &store, int from, QString *error)
{
    // From 0 there is no row to update yet. From 7, say, the row exists and is set to the current
    // version.
    const char *statement = from == 0 ? Sql::InsertVersion : Sql::UpdateVersion;
    const RanStatement query = store.run(statement, {{":version", Sql::SchemaVersion}});
    if (!query) {
        *error = query.errorText();
    }
    return bool(query);
}

// A half-open range, first to last, into one step's array, since the arrays may differ in length.
struct MigrationStep
{
    const Sql::Differing *first;
    const Sql::Differing *last;
};

// Entry i leads from version i to i + 1: a database at version 9 runs entries 9 and 10, which are
// MigrationTo10 and MigrationTo11. The order is therefore part of the meaning.
constexpr MigrationStep MigrationSteps[] = {
    {std::begin(Sql::MigrationTo1), std::end(Sql::MigrationTo1)},
    {std::begin(Sql::MigrationTo2), std::end(Sql::MigrationTo2)},
    {std::begin(Sql::MigrationTo3), std::end(Sql::MigrationTo3)},
    {std::begin(Sql::MigrationTo4), std::end(Sql::MigrationTo4)},
    {std::begin(Sql::MigrationTo5), std::end(Sql::MigrationTo5)},
    {std::begin(Sql::MigrationTo6), std::end(Sql::MigrationTo6)},
    {std::begin(Sql::MigrationTo7), std::end(Sql::MigrationTo7)},
    {std::begin(Sql::MigrationTo8), std::end(Sql::MigrationTo8)},
    {std::begin(Sql::MigrationTo9), std::end(Sql::MigrationTo9)},
    {std::begin(Sql::MigrationTo10), std::end(Sql::MigrationTo10)},
    {std::begin(Sql::MigrationTo11), std::end(Sql::MigrationTo11)},
};
// Keeps RunSteps() inside the table: a step added without raising SchemaVersion, or the reverse,
// does not compile.
static_assert(std::size(MigrationSteps) == Sql::SchemaVersion);

bool RunSteps(QSqlDatabase database, int from, QString *error)
{
    const Sql::Dialect dialect = DialectOf(database);
    for (int step = from; step < Sql::SchemaVersion; ++step) {
        for (const Sql::Differing *statement = MigrationSteps[step].first;
             statement != MigrationSteps[step].last; ++statement) {
            // A step may have nothing to do for one of the databases.
            const char *text = Sql::TextFor(dialect, *statement);
            if (text && !RunPlain(database, text, error)) {
                return false;
            }
        }
    }
    return true;
}

// All steps from the stored version to the current one, in one transaction: a step that
// fails leaves the database as it was. The version it had (0: none), or nullopt.
std::optional<int> Migrate(StoreDatabase &store, QString *error)
{
    QSqlDatabase database = store.connection();
    Transaction transaction(database);
    if (!transaction.started()) {
        *error = database.lastError().text();
        return std::nullopt;
    }
    // The lock comes before the version is read. Of two gateways starting at once, the second then
    // reads what the first has committed, and does not repeat its steps.
    const char *lock = Sql::TextFor(DialectOf(database), Sql::LockMigration);
    if (lock && !RunPlain(database, lock, error)) {
        return std::nullopt;
    }
    const std::optional<int> version = StoredVersion(store, error);
    if (!version) {
        return std::nullopt;
    }
    if (*version > Sql::SchemaVersion) {
        *error = QStringLiteral("its schema version %1 is newer than this program's %2")
                     .arg(*version)
                     .arg(Sql::SchemaVersion);
        return std::nullopt;
    }
    // Leaves without a commit: a stored version means that the version table was there already, so
    // the rollback by the destructor has nothing to undo.
    if (*version == Sql::SchemaVersion) {
        return version;
    }
    if (!RunSteps(database, *version, error) || !WriteVersion(store, *version, error) ||
        !transaction.commit()) {
        // RunSteps() and WriteVersion() fill in the error themselves; a failed commit does not, so
        // its text is fetched from the connection.
        if (error->isEmpty()) {
            *error = database.lastError().text();
        }
        return std::nullopt;
    }
    // The version from before the steps, not the current one: open() tells a new database by the
    // 0.
    return version;
}

// Qt's connection names are process-wide, and adding a name in use replaces the connection that
// had it. The atomic counter gives telvor-store-1, telvor-store-2 and so on, whichever thread
// asks.
QString NextConnectionName()
{
    // Test helpers open stores from several threads, each its own connection.
    static std::atomic<int> count = 0;
    return QStringLiteral("telvor-store-%1").arg(++count);
}

QString DriverName(Sql::Dialect dialect)
{
    return dialect == Sql::Dialect::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
}

bool ParseUrl(const QString &db, StoreLocation *where, QString *error)
{
    // Strict mode makes a malformed URL invalid, where the tolerant default would try to repair
    // it.
    const QUrl url(db, QUrl::StrictMode);
    const QString name = url.path().mid(1);
    // The URL is not repeated in the error: it may hold a password.
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() ||
        !url.path().startsWith(QLatin1Char('/')) || name.isEmpty() ||
        name.contains(QLatin1Char('/')) || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("a PostgreSQL database is written postgresql://USER@HOST:PORT/DB");
        return false;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("the password of the database goes in a file (--db-password-file "
                                "or PGPASSFILE), never in the URL");
        return false;
    }
    where->dialect = Sql::Dialect::Postgresql;
    where->user = url.userName();
    where->host = url.host();
    where->port = url.port(where->port);
    where->database = name;
    return true;
}

} // namespace

StoreLocation StoreLocation::sqlite(const QString &path)
{
    StoreLocation where;
    where.path = path;
    return where;
}

QString StoreLocation::text() const
{
    if (dialect == Sql::Dialect::Sqlite) {
        return path;
    }
    // One arg() call with all four values replaces the markers in a single pass, so a "%2" inside
    // a user or database name is left as it is.
    return QStringLiteral("%1://%2@%3/%4")
        .arg(QLatin1String(PostgresqlScheme), user, EndpointText(host, quint16(port)), database);
}

std::optional<StoreLocation> ParseStoreLocation(const QString &db, QString *error)
{
    // Needs "://" after the scheme, so "C:/data/a.db" and "a.db" count as paths.
    static const QRegularExpression url(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QLatin1String sqlite("sqlite:");
    const QRegularExpressionMatch scheme = url.match(db);
    if (db.startsWith(sqlite) || !scheme.hasMatch()) {
        const QString path = db.startsWith(sqlite) ? db.mid(sqlite.size()) : db;
        if (path.isEmpty()) {
            *error = QStringLiteral("a SQLite database needs the PATH of its file");
            return std::nullopt;
        }
        return StoreLocation::sqlite(path);
    }
    if (scheme.captured(1) != QLatin1String(PostgresqlScheme)) {
        *error =
            QStringLiteral("a database URL starts with %1://").arg(QLatin1String(PostgresqlScheme));
        return std::nullopt;
    }
    StoreLocation where;
    if (!ParseUrl(db, &where, error)) {
        return std::nullopt;
    }
    return where;
}

bool ReadStorePassword(const QString &file, StoreLocation *where, QString *error)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    // The check gets the opened file, not its name, so it is about the same file that is read
    // below.
    if (const QString problem = SecretFileProblem(source); !problem.isEmpty()) {
        *error = QStringLiteral("it is ") + problem;
        return false;
    }
    // readLine() keeps the line end. Trailing CR and LF are cut, but spaces stay, as they may
    // belong to the password: "abc \r\n" gives "abc ".
    const QString password =
        QString::fromUtf8(source.readLine()).remove(QRegularExpression(QStringLiteral("[\r\n]+$")));
    if (password.isEmpty()) {
        *error = QStringLiteral("it holds no password");
        return false;
    }
    where->password = password;
    return true;
}

// Goes by the driver's name, the reverse of DriverName(), so it works from a bare handle; whatever
// is not QPSQL counts as SQLite.
Sql::Dialect DialectOf(const QSqlDatabase &database)
{
    return database.driverName() == QLatin1String("QPSQL") ? Sql::Dialect::Postgresql
                                                           : Sql::Dialect::Sqlite;
}

std::unique_ptr<StoreDatabase> StoreDatabase::open(const StoreLocation &where, QString *error)
{
    // Made before the connection is added, so that each early return below runs the destructor,
    // which closes and removes the connection. The local handle is declared later and so goes
    // first, as removeDatabase() requires.
    std::unique_ptr<StoreDatabase> store(new StoreDatabase(NextConnectionName(), where));
    QSqlDatabase database = QSqlDatabase::addDatabase(DriverName(where.dialect), store->m_name);
    if (!database.isValid()) {
        *error = where.dialect == Sql::Dialect::Sqlite
                     ? QStringLiteral("the SQLite driver of Qt is not installed")
                     : QStringLiteral("the PostgreSQL driver of Qt (libqt6sql6-psql) is not "
                                      "installed");
        return nullptr;
    }
    if (!store->connect(error)) {
        return nullptr;
    }
    const std::optional<int> version = Migrate(*store, error);
    if (!version) {
        return nullptr;
    }
    store->m_new = *version == 0;
    if (where.dialect == Sql::Dialect::Sqlite) {
        // After the migration, because SQLite cannot switch its journal mode to WAL inside a
        // transaction.
        for (const char *statement : Sql::SqliteSession) {
            if (!RunPlain(database, statement, error)) {
                return nullptr;
            }
        }
        // Taken once the file surely exists, since opening may have created it. If it cannot be
        // identified, m_file stays empty and keepsItsFile() gives false.
        store->m_file = IdentifyFile(where.path);
    }
    return store;
}

bool StoreDatabase::connect(QString *error)
{
    // Handles of one name share one connection, so settings made on this copy hold for the others.
    // They have to be made before open() to take effect.
    QSqlDatabase database = connection();
    if (m_where.dialect == Sql::Dialect::Sqlite) {
        database.setDatabaseName(m_where.path);
        // A busy database (another program holding it) is an error after a while, not a hang.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=500"));
    } else {
        database.setHostName(m_where.host);
        database.setPort(m_where.port);
        database.setDatabaseName(m_where.database);
        database.setUserName(m_where.user);
        database.setPassword(m_where.password);
        database.setConnectOptions(QLatin1String(PostgresqlConnectOptions));
    }
    if (!database.open()) {
        *error = database.lastError().text();
        return false;
    }
    return true;
}

// The kept statements go after the connection, with nothing to free on the server.
StoreDatabase::~StoreDatabase()
{
    {
        // The inner scope ends this handle before removeDatabase(), which warns and breaks
        // remaining queries while a handle is still in use.
        QSqlDatabase database = connection();
        database.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool StoreDatabase::answers()
{
    // The probe's result lives until the end of this if, so its read is finished before the write
    // lock is tried.
    if (const RanStatement query = run(Sql::Probe, {}); !query || !query->next()) {
        return false;
    }
    const char *lock = Sql::TextFor(m_where.dialect, Sql::ProbeWriteLock);
    const char *done = Sql::TextFor(m_where.dialect, Sql::ProbeWriteLockDone);
    QString error;
    // With no lock text for the dialect the probe alone decides. Where there is one, its
    // counterpart must exist too, as it is run without a test for null.
    return !lock || (RunPlain(connection(), lock, &error) && RunPlain(connection(), done, &error));
}

// A key no request has ("messages\n…", "alert\n…"), with an answer of a few pages: a
// write that needs room on the disk, as adding messages does. Undone in the same commit.
bool StoreDatabase::takesWrites()
{
    const QString key = QStringLiteral("write probe\n") + m_name;
    const QString answer(16 * 1024, u'w');
    // To be used outside a TransactionGroup: inside one, commit() just releases a savepoint and
    // the write to the disk waits for the group. A failure at a step below rolls back, leaving no
    // probe row.
    Transaction transaction(connection());
    return transaction.started() &&
           run(Sql::InsertRequestKey, {{":key", key}, {":answer", answer}, {":now", 0}}) &&
           run(Sql::DeleteStaleRequestKey, {{":key", key}, {":since", 0}}) && transaction.commit();
}

bool StoreDatabase::keepsItsFile()
{
    if (m_where.dialect != Sql::Dialect::Sqlite) {
        return true;
    }
    // A file that is gone gives nullopt, which differs from a set m_file. After the reset below
    // m_file is empty, so later calls fail here even if the file comes back.
    if (m_file && IdentifyFile(m_where.path) == m_file) {
        return true;
    }
    m_file.reset();
    forgetStatements();
    connection().close();
    return false;
}

std::optional<StoreDatabase::FileIdentity> StoreDatabase::IdentifyFile(const QString &path)
{
#ifdef TELVOR_UNIX_CODE
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    // An inode number is unique only within its device, hence the pair. The opened file keeps its
    // inode while the connection holds it, so a replacement at the path has another.
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino)};
#else
    // Qt tells no file from another: a file gone is seen, one put in its place is not.
    return QFileInfo::exists(path) ? std::optional(FileIdentity{0, 0}) : std::nullopt;
#endif
}

// The driver keeps saying "open" after the server went away; a trivial query tells.
bool StoreDatabase::connectionLost()
{
    // Ask after the failed transaction has ended: PostgreSQL refuses statements inside it, the
    // probe included, which would look like a lost connection.
    return m_where.dialect != Sql::Dialect::Sqlite && !run(Sql::Probe, {});
}

bool StoreDatabase::reopen(QString *error)
{
    forgetStatements();
    connection().close();
    if (!connect(error)) {
        return false;
    }
    // Listening belongs to the server's session, and the new one starts without it. If a channel
    // fails, the list is unchanged, so another reopen() goes through all of it again.
    for (const QString &channel : std::as_const(m_channels)) {
        if (!driver()->subscribeToNotification(channel)) {
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(channel, driver()->lastError().text());
            return false;
        }
    }
    return true;
}

bool StoreDatabase::listen(const QString &channel)
{
    if (m_where.dialect == Sql::Dialect::Sqlite || !driver()->subscribeToNotification(channel)) {
        return false;
    }
    // Remembered after success, so reopen() does not try a channel that was refused here.
    m_channels.append(channel);
    return true;
}

bool Notify(StoreDatabase &store, const char *channel)
{
    const char *statement = Sql::TextFor(store.dialect(), Sql::Notify);
    // No text for the dialect counts as success, so callers can chain this with && on both
    // databases.
    return !statement || store.run(statement, {{":channel", QString::fromLatin1(channel)}});
}

RanStatement::~RanStatement()
{
    // Null when the statement was refused before it ran. A query of its own is still alive here,
    // since members go after this body.
    if (m_query) {
        m_query->finish();
    }
}

QString RanStatement::errorText() const
{
    return m_query ? m_query->lastError().text() : m_error;
}

void StoreDatabase::forgetStatements()
{
    for (auto &kept : m_statements) {
        // Moved, not destroyed, so a RanStatement that still points at one does not dangle.
        m_forgotten.push_back(std::move(kept.second));
    }
    m_statements.clear();
}

RanStatement StoreDatabase::run(const char *statement, const Binding *first, const Binding *last,
                                bool keep)
{
    QSqlDatabase database = connection();
    if (!database.isOpen()) {
        return RanStatement(QStringLiteral("the database is not open"));
    }
    // The key is the text's address, not its content, so texts must be constants that stay in
    // place. One kept query serves all runs of its text: running it again while an earlier result
    // is being read takes that result's rows away.
    const auto kept = keep ? m_statements.find(statement) : m_statements.end();
    std::unique_ptr<QSqlQuery> made;
    QSqlQuery *query = kept != m_statements.end() ? kept->second.get() : nullptr;
    if (!query) {
        made = std::make_unique<QSqlQuery>(database);
        // Rows are read once, in order, so Qt need not cache them.
        made->setForwardOnly(true);
        if (!made->prepare(QString::fromLatin1(statement))) {
            return RanStatement(made->lastError().text());
        }
        query = made.get();
    }
    for (const Binding *value = first; value != last; ++value) {
        // A kept query still holds the values of its last run, so each run has to bind all its
        // placeholders.
        query->bindValue(QString::fromLatin1(value->first), value->second);
    }
    // Kept before it runs, so a failed run does not cost the preparation. The move empties made,
    // which the return below relies on, while query stays valid: the map owns the pointer, and the
    // query itself does not move.
    if (made && keep) {
        m_statements.emplace(statement, std::move(made));
    }
    const bool ran = query->exec();
    return made ? RanStatement(std::move(made), ran) : RanStatement(query, ran);
}

namespace {

// The store whose transactions are grouped on this thread, and its connection's driver.
struct Grouped
{
    StoreDatabase *store = nullptr;
    const QSqlDriver *driver = nullptr;
    bool sqlite = false;
};
// Empty outside a group. It is per thread because a Qt connection is used from one thread.
thread_local Grouped Group;

// SQLite keeps them prepared (StoreDatabase::run: the same texts, at the same addresses);
// PostgreSQL prepares no transaction statements, so there they run as plain text.
constexpr char BeginSavepoint[] = "SAVEPOINT job";
// With nested savepoints of the same name, both databases take the innermost, so one name is
// enough.
constexpr char ReleaseSavepoint[] = "RELEASE SAVEPOINT job";
constexpr char UndoSavepoint[] = "ROLLBACK TO SAVEPOINT job";
constexpr char Begin[] = "BEGIN";

// Needs a set Group.store. A Transaction inside a group must therefore be over before the group
// commits, ends or is asked stillOpen(), each of which may clear Group.
bool RunGrouped(const char *statement)
{
    if (Group.sqlite) {
        return bool(Group.store->run(statement, {}));
    }
    QSqlQuery query(Group.store->connection());
    return query.exec(QString::fromLatin1(statement));
}

} // namespace

std::optional<qint64> SelectNumber(StoreDatabase &store, const char *statement,
                                   std::initializer_list<Binding> values)
{
    const RanStatement query = store.run(statement, values);
    // No row gives nullopt just as NULL and a failure do; callers cannot tell them apart.
    if (!query || !query->next() || query->value(0).isNull()) {
        return std::nullopt;
    }
    return query->value(0).toLongLong();
}

bool ChangeAndNotify(StoreDatabase &store, const char *statement,
                     std::initializer_list<Binding> values, const char *channel)
{
    // An early false leaves the transaction to its destructor, which undoes the change. A
    // statement that runs but matches no row still counts as success, and the channel is told.
    Transaction transaction(store.connection());
    return transaction.started() && store.run(statement, values) && Notify(store, channel) &&
           transaction.commit();
}

// The same driver means the same connection, so a transaction on another connection stays a real
// one during a group. The initialisers depend on the members' order: database, savepoint, open.
Transaction::Transaction(QSqlDatabase database)
    : m_database(std::move(database)),
      m_savepoint(Group.driver && Group.driver == m_database.driver()),
      m_open(m_database.isOpen() &&
             (m_savepoint ? RunGrouped(BeginSavepoint) : m_database.transaction()))
{}

Transaction::~Transaction()
{
    if (!m_open) {
        return;
    }
    if (m_savepoint) {
        // Rolling back to a savepoint undoes the work but leaves the savepoint in place, so it is
        // released as well.
        RunGrouped(UndoSavepoint);
        RunGrouped(ReleaseSavepoint);
    } else {
        m_database.rollback();
    }
}

bool Transaction::commit()
{
    // A failed commit leaves m_open set, so the destructor still rolls back. A second commit()
    // after a success gives false.
    if (!m_open || !(m_savepoint ? RunGrouped(ReleaseSavepoint) : m_database.commit())) {
        return false;
    }
    m_open = false;
    return true;
}

TransactionGroup::TransactionGroup(StoreDatabase &store)
    : m_database(store.connection()), m_transaction(m_database)
{
    // Group is set after m_transaction began, which makes that one the real transaction and later
    // ones savepoints. If it did not start, Group stays empty.
    if (m_transaction.started()) {
        Group = {&store, m_database.driver(), DialectOf(m_database) == Sql::Dialect::Sqlite};
    }
}

TransactionGroup::~TransactionGroup()
{
    // Runs before m_transaction is destroyed; that one rolls back by itself if it was not
    // committed.
    Group = {};
}

// A transaction cannot begin inside another, so a BEGIN that works tells that the group's is
// gone; it is undone at once. PostgreSQL keeps a transaction after a failure, until its end.
bool TransactionGroup::stillOpen()
{
    if (!Group.store) {
        return false;
    }
    if (!Group.sqlite || !RunGrouped(Begin)) {
        return true;
    }
    m_database.rollback();
    // With Group empty, commit() gives false and further transactions on this thread are real ones
    // again.
    Group = {};
    return false;
}

bool TransactionGroup::commit()
{
    const bool open = Group.store != nullptr;
    // Cleared whatever the commit gives, so the next Transaction does not become a savepoint of a
    // finished group.
    Group = {};
    return open && m_transaction.commit();
}

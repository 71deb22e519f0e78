/*
 * Keeps two gateways from using one store under the same name, by a locked file beside the
 * database or by a leased row in it. Both classes are taken through a static take() that returns
 * either an object owning the claim or nullptr with an error text, and both give the claim up in
 * their destructor. The file lock needs no upkeep, while the row lasts only until its heartbeat
 * time, so renew() has to be called before that passes. take() and renew() share hold(), whose
 * single statement decides who has the name.
 */
#include "store/ownerlock.h"

#include "store/database.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>

#ifdef TELVOR_UNIX_CODE
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace {

QString InUse(const QString &lockPath, qint64 pid)
{
    // 0 stands for a PID that could not be read, as when the holder has locked the file but not
    // yet written to it.
    if (pid > 0) {
        return QStringLiteral("another gateway runs on it (PID %1 holds %2)")
            .arg(QString::number(pid), lockPath);
    }
    return QStringLiteral("another gateway runs on it (it holds %1)").arg(lockPath);
}

} // namespace

QString StoreFileLock::PathFor(const QString &databasePath)
{
    return databasePath + QStringLiteral(".lock");
}

#ifdef TELVOR_UNIX_CODE

// The descriptor is closed on exec, so that a program run by --exec that outlives the gateway
// does not keep the lock.
struct StoreFileLock::Held
{
    int descriptor = -1;
};

namespace {

// The PID the holder wrote, or 0 while it has written none yet.
qint64 HolderPid(int descriptor)
{
    char text[32] = {};
    const ssize_t size = ::pread(descriptor, text, sizeof text - 1, 0);
    return size > 0 ? QByteArray(text, int(size)).trimmed().toLongLong() : 0;
}

bool WritePid(int descriptor)
{
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Emptied first, or a shorter PID would leave the tail of a longer one: 678 written over 12345
    // would read "678", then "5" on a second line, which does not parse and gives 0.
    return ::ftruncate(descriptor, 0) == 0 &&
           ::pwrite(descriptor, pid.constData(), size_t(pid.size()), 0) == pid.size();
}

} // namespace

std::unique_ptr<StoreFileLock> StoreFileLock::take(const QString &databasePath, QString *error)
{
    const QString path = PathFor(databasePath);
    // Opened without O_TRUNC because the lock is not held yet: truncating here would wipe the PID
    // of a running holder.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Copied at once, since the calls made while the error text is built may change errno.
        const int lockError = errno;
        *error = lockError == EWOULDBLOCK
                     ? InUse(path, HolderPid(descriptor))
                     : QStringLiteral("cannot lock %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(lockError)));
        ::close(descriptor);
        return nullptr;
    }
    if (!WritePid(descriptor)) {
        *error = QStringLiteral("cannot write to %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<StoreFileLock>(
        new StoreFileLock(std::make_unique<Held>(Held{descriptor})));
}

// Closing the descriptor gives the lock back.
StoreFileLock::~StoreFileLock()
{
    ::close(m_held->descriptor);
}

#else

// Qt's lock file: a lock left by a process that is gone is taken over, as long as the holder
// ran on this host.
struct StoreFileLock::Held
{
    // A stale time of 0 turns off staleness by age; with Qt's default of 30 seconds, a lock held
    // longer than that could be taken from a gateway still running.
    explicit Held(const QString &path) : file(path) { file.setStaleLockTime(0); }
    QLockFile file;
};

std::unique_ptr<StoreFileLock> StoreFileLock::take(const QString &databasePath, QString *error)
{
    const QString path = PathFor(databasePath);
    auto held = std::make_unique<Held>(path);
    if (held->file.tryLock(0)) {
        return std::unique_ptr<StoreFileLock>(new StoreFileLock(std::move(held)));
    }
    qint64 pid = 0;
    QString host;
    QString program;
    *error = held->file.error() == QLockFile::LockFailedError
                 ? InUse(path, held->file.getLockInfo(&pid, &host, &program) ? pid : 0)
                 : QStringLiteral("cannot lock %1").arg(path);
    return nullptr;
}

// Defaulted here rather than in the header because unique_ptr can delete Held only where its
// definition is complete.
StoreFileLock::~StoreFileLock() = default;

#endif

StoreFileLock::StoreFileLock(std::unique_ptr<Held> held) : m_held(std::move(held)) {}

GatewayNameHold::GatewayNameHold(StoreDatabase &store, QString name)
    : m_store(&store), m_name(std::move(name)),
      m_runKey(QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

std::unique_ptr<GatewayNameHold> GatewayNameHold::take(StoreDatabase &store, const QString &name,
                                                       qint64 nowMs, qint64 leaseMs, QString *error)
{
    // Every failing return below also runs the destructor. Its release matches on this run's fresh
    // key, so it leaves the row of another holder alone.
    std::unique_ptr<GatewayNameHold> hold(new GatewayNameHold(store, name));
    bool held = false;
    if (!hold->hold(nowMs, leaseMs, &held, error)) {
        return nullptr;
    }
    if (!held) {
        *error = QStringLiteral("another gateway named \"%1\" runs on it (%2): start this one "
                                "with another --name, or once that one has stopped")
                     .arg(name, hold->holderText());
        return nullptr;
    }
    return hold;
}

GatewayNameHold::~GatewayNameHold()
{
    // The result is not looked at: if the delete fails, the row stays until its heartbeat runs
    // out. The store is kept as a plain pointer and must outlive this object.
    m_store->run(Sql::TextFor(Sql::Dialect::Postgresql, Sql::ReleaseGatewayName),
                 {{":name", m_name}, {":run_key", m_runKey}});
}

GatewayNameHold::Renewal GatewayNameHold::renew(qint64 nowMs, qint64 leaseMs)
{
    bool held = false;
    QString error;
    // The error text is dropped here; Failed says only that the statement did not run, not that
    // the name is lost.
    if (!hold(nowMs, leaseMs, &held, &error)) {
        return Renewal::Failed;
    }
    return held ? Renewal::Held : Renewal::Lost;
}

// With nowMs 1000 and leaseMs 30000 the name is kept until 31000: another run asking at 30999 gets
// no row, one asking at 31000 takes it over. The same run can renew even later, as long as nobody
// else took the name, because its key still matches.
bool GatewayNameHold::hold(qint64 nowMs, qint64 leaseMs, bool *held, QString *error)
{
    const QString holder = QStringLiteral("PID %1 on %2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QSysInfo::machineHostName());
    const RanStatement query = m_store->run(
        Sql::TextFor(Sql::Dialect::Postgresql, Sql::HoldGatewayName), {{":name", m_name},
                                                                       {":run_key", m_runKey},
                                                                       {":holder", holder},
                                                                       {":until", nowMs + leaseMs},
                                                                       {":now", nowMs}});
    if (!query) {
        *error = query.errorText();
        return false;
    }
    *held = query->next();
    return true;
}

// Who holds the name, as it wrote itself.
QString GatewayNameHold::holderText() const
{
    // A separate statement after the failed hold, so the holder may have released the name in
    // between; no row then gives the fallback text.
    const RanStatement query = m_store->run(
        Sql::TextFor(Sql::Dialect::Postgresql, Sql::SelectGatewayHolder), {{":name", m_name}});
    if (query && query->next()) {
        return query->value(0).toString();
    }
    return QStringLiteral("its PID unknown");
}

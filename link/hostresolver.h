#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>

// An IPv4 address in its plain form, even when a dual-stack socket reports it as an
// IPv4-mapped IPv6 address; other addresses unchanged.
QHostAddress PlainAddress(const QHostAddress &address);

// Turns the text of RemoteHost into addresses without blocking: a literal at once,
// a name by an asynchronous look-up that ends with finished().
class HostResolver : public QObject
{
    Q_OBJECT
public:
    enum class Status { Idle, Pending, Resolved, Failed };

    explicit HostResolver(QObject *parent = nullptr);
    ~HostResolver() override;

    // Does nothing when `host` is already resolved or being looked up; a host whose lookup
    // failed is looked up again, since a name server may answer the next time.
    void resolve(const QString &host);
    // Forgets the result and any lookup under way, whose answer is then ignored.
    void reset();

    Status status() const { return m_status; }
    // Whether a name lookup that any resolver started is still running in Qt's resolver
    // threads, which the process waits for at exit, as long as the system's resolver takes.
    // A forgotten lookup counts until it ends: Qt cannot stop one once it runs.
    static bool lookupsRunning() { return s_running > 0; }
    // Plain addresses, IPv4 first: the module sits on an IPv4 LAN, while a name such
    // as "localhost" may list ::1 first.
    QList<QHostAddress> addresses() const { return m_addresses; }

signals:
    void finished();

private:
    void startLookup(const QString &name);
    void lookedUp(const QHostInfo &info);
    void setAddresses(const QList<QHostAddress> &addresses);

    QString m_host;
    Status m_status = Status::Idle;
    QList<QHostAddress> m_addresses;
    int m_lookupId = -1;
    static inline int s_running = 0;
};

/*
 * Resolves one host at a time and keeps its result until reset or another host replaces it.
 * Literals and empty text are settled inside resolve, while names go through startLookup and come
 * back in lookedUp. m_lookupId ties an answer to the current request, and s_running counts the
 * lookups of all resolvers together.
 */
#include "link/hostresolver.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

QHostAddress PlainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

HostResolver::HostResolver(QObject *parent) : QObject(parent) {}

HostResolver::~HostResolver()
{
    reset();
}

void HostResolver::resolve(const QString &host)
{
    if (host == m_host && (m_status == Status::Pending || m_status == Status::Resolved))
        return;
    reset();
    m_host = host;
    const QString text = host.trimmed();
    QHostAddress literal;
    // Empty text and literals settle the status without emitting finished(), so a caller has to
    // look at status() after resolve() and not only wait for the signal.
    if (text.isEmpty()) {
        m_status = Status::Failed;
    } else if (literal.setAddress(text)) {
        setAddresses({literal});
    } else {
        startLookup(text);
    }
}

// The answer goes to the application, which outlives every resolver, so that each lookup is
// counted off when it ends, also when its resolver has forgotten it or is gone.
void HostResolver::startLookup(const QString &name)
{
    m_status = Status::Pending;
    ++s_running;
    m_lookupId =
        QHostInfo::lookupHost(name, QCoreApplication::instance(),
                              [resolver = QPointer<HostResolver>(this)](const QHostInfo &info) {
                                  --s_running;
                                  // The QPointer is null once the resolver is destroyed; the count
                                  // above has to drop in that case too.
                                  if (resolver)
                                      resolver->lookedUp(info);
                              });
}

void HostResolver::reset()
{
    // Qt's lookup ids are not negative, so no late answer can match -1.
    m_lookupId = -1;
    m_host.clear();
    m_status = Status::Idle;
    m_addresses.clear();
}

void HostResolver::lookedUp(const QHostInfo &info)
{
    // An answer for an earlier host can arrive after a newer lookup has started; it must not
    // overwrite the newer one's state.
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
        setAddresses(info.addresses());
    else
        m_status = Status::Failed;
    // Emitted for failure as well as success, after the status is set, so slots can read the
    // outcome.
    emit finished();
}

void HostResolver::setAddresses(const QList<QHostAddress> &addresses)
{
    m_addresses.clear();
    for (const QHostAddress &address : addresses)
        m_addresses.append(PlainAddress(address));
    std::stable_partition(m_addresses.begin(), m_addresses.end(), [](const QHostAddress &a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    m_status = Status::Resolved;
}

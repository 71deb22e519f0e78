#include "link/hostresolver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
    if (host == m_host && m_status != Status::Idle)
        return;
    reset();
    m_host = host;
    const QString text = host.trimmed();
    QHostAddress literal;
    if (text.isEmpty()) {
        m_status = Status::Failed;
    } else if (literal.setAddress(text)) {
        setAddresses({literal});
    } else {
        m_status = Status::Pending;
        ++s_unanswered;
        m_lookupId = QHostInfo::lookupHost(text, this, &HostResolver::lookedUp);
    }
}

void HostResolver::reset()
{
    if (m_lookupId != -1)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_host.clear();
    m_status = Status::Idle;
    m_addresses.clear();
}

void HostResolver::lookedUp(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    --s_unanswered;
    if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
        setAddresses(info.addresses());
    else
        m_status = Status::Failed;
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

int HostResolver::EndWithoutWaiting(int status)
{
    if (lookupsUnanswered()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

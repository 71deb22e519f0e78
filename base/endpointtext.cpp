#include "base/endpointtext.h"

#include "base/porttext.h"

QString EndpointText(const QString &address, quint16 port)
{
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(port);
}

std::optional<EndpointParts> SplitEndpointText(const QString &text, quint16 lowestPort)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        return std::nullopt;
    }
    QString address = text.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']')) {
        address = address.mid(1, address.size() - 2);
    } else if (address.contains(u':')) {
        return std::nullopt;
    }
    const std::optional<qint32> port = ConvertPortText(text.mid(colon + 1));
    if (!port || *port < lowestPort || *port > 65535) {
        return std::nullopt;
    }
    return EndpointParts{address, quint16(*port)};
}

/*
 * Gives each link error its Chinese and English wording, maps Qt's socket errors to the program's
 * own numbers, and builds the texts that show them. Both descriptions come from the one table in
 * DescriptionsOf(), so a new error needs its pair there, and a case in LinkErrorFromSocketError()
 * if a socket can raise it.
 */
#include "link/linkerror.h"

namespace {

// The window's description and the English one beside it.
struct Descriptions
{
    QString chinese;
    const char *english;
};

Descriptions DescriptionsOf(LinkError error)
{
    // Without a default case a compiler can warn about an enumerator that has no texts here.
    switch (error) {
    case LinkError::Refused:
        return {QStringLiteral("对方拒绝连接，请检查IP地址和远程端口"), "connection refused"};
    case LinkError::TimedOut:
        return {QStringLiteral("连接超时，对方没有应答"), "connection timed out"};
    case LinkError::HostNotFound:
        return {QStringLiteral("找不到该地址的主机，请检查IP地址"), "host not found"};
    case LinkError::NetworkUnreachable:
        return {QStringLiteral("网络不通，请检查网线和本机的网络设置"), "network unreachable"};
    case LinkError::ResetByPeer:
        return {QStringLiteral("连接被对方中断"), "connection ended by the other side"};
    case LinkError::AddressInUse:
        return {QStringLiteral("本地端口已被占用，请换一个本地端口"), "local port already in use"};
    case LinkError::PermissionDenied:
        return {QStringLiteral("没有权限使用该端口"), "no permission to use the port"};
    case LinkError::DatagramTooLarge:
        return {QStringLiteral("数据太长，无法用一个数据报发送"), "data too long for one datagram"};
    case LinkError::Other:
        return {QStringLiteral("网络错误"), "network error"};
    case LinkError::InvalidValue:
        return {QStringLiteral("设置的值无效"), "invalid value"};
    case LinkError::WrongState:
        return {QStringLiteral("当前连接状态下不能进行此操作"),
                "not possible in the current link state"};
    }
    // Reached by a number outside the enum, which BuildErrorLineText() can pass since it casts any
    // qint16. Other has its own case, so the call goes only one level deeper.
    return DescriptionsOf(LinkError::Other);
}

} // namespace

QString LinkErrorDescription(LinkError error)
{
    return DescriptionsOf(error).chinese;
}

QString LinkErrorEnglish(LinkError error)
{
    // The English texts are plain ASCII, which Latin-1 reads unchanged; the Chinese ones could not
    // be kept this way.
    return QString::fromLatin1(DescriptionsOf(error).english);
}

LinkError LinkErrorFromSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return LinkError::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return LinkError::TimedOut;
    case QAbstractSocket::HostNotFoundError:
        return LinkError::HostNotFound;
    case QAbstractSocket::NetworkError:
        return LinkError::NetworkUnreachable;
    case QAbstractSocket::RemoteHostClosedError:
        return LinkError::ResetByPeer;
    case QAbstractSocket::AddressInUseError:
        return LinkError::AddressInUse;
    case QAbstractSocket::SocketAccessError:
        return LinkError::PermissionDenied;
    case QAbstractSocket::DatagramTooLargeError:
        return LinkError::DatagramTooLarge;
    // Socket errors without a counterpart share one number. InvalidValue and WrongState never come
    // from here, as they are the caller's mistakes.
    default:
        return LinkError::Other;
    }
}

QString BuildErrorBoxText(qint16 number, const QString &description)
{
    return QStringLiteral("错误") + QString::number(number) + QLatin1Char(':') + description;
}

QString BuildErrorLineText(qint16 number, const QString &description)
{
    // The English part follows from the number alone, while description is taken as given. Number
    // 42 with the text "X" gives "错误42:X (network error)".
    return BuildErrorBoxText(number, description) + QStringLiteral(" (") +
           LinkErrorEnglish(LinkError(number)) + QLatin1Char(')');
}

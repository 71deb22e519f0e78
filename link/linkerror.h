#pragma once

#include <QAbstractSocket>
#include <QString>

// Why a link operation failed. The numbers are stable: operators quote them, and the
// README's troubleshooting section lists them.
enum class LinkError : qint16 {
    Refused = 1,
    TimedOut = 2,
    HostNotFound = 3,
    NetworkUnreachable = 4,
    ResetByPeer = 5,
    AddressInUse = 6,
    PermissionDenied = 7,
    DatagramTooLarge = 8,
    Other = 9,
    // Mistakes of the caller rather than of the network.
    InvalidValue = 10,
    WrongState = 11,
};

// A sentence a LAN operator understands.
QString LinkErrorDescription(LinkError error);
// The same in English, short: "connection refused".
QString LinkErrorEnglish(LinkError error);

LinkError LinkErrorFromSocketError(QAbstractSocket::SocketError error);

// "错误", the number in decimal, ":" and the description, with no blank between them.
QString BuildErrorBoxText(qint16 number, const QString &description);

// The box text followed by the English description, for the lines that telvor and the
// gateway write: "错误1:对方拒绝连接，请检查IP地址和远程端口 (connection refused)".
QString BuildErrorLineText(qint16 number, const QString &description);

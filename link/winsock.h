#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The program's one socket endpoint: a TCP client or a UDP socket, chosen by Protocol.
// Property writes and method calls return false when they fail; lastErrorNumber() and
// lastErrorDescription() then say why. Events are always delivered from the event loop,
// never from inside the call that caused them.
class Winsock : public QObject
{
    Q_OBJECT
public:
    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    qint32 Protocol() const;
    bool setProtocol(qint32 protocol);
    qint16 State() const;
    QString RemoteHost() const;
    bool setRemoteHost(const QString &host);
    qint32 RemotePort() const;
    bool setRemotePort(qint32 port);
    qint32 LocalPort() const;
    bool setLocalPort(qint32 port);
    QString RemoteHostIP() const;

    bool Close();
    bool Connect();
    bool Bind();
    bool SendData(const QByteArray &data);
    bool GetData(QByteArray &data);

    int lastErrorNumber() const;
    QString lastErrorDescription() const;

signals:
    void ConnectEvent();
    void DataArrival(qint32 bytesTotal);
    void Error(qint16 number, const QString &description);
};

#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// Makes one non-blocking TCP connection attempt to each address in turn until one is
// accepted, and hands over the connected socket's descriptor. QTcpSocket would check a
// pending connection by calling connect() once more, which on a socket that the peer has
// already reset starts a new attempt: a peer that accepts and resets would then see a new
// connection on every check. Here each address gets exactly one connect() and its outcome
// is read with SO_ERROR.
class TcpConnector : public QObject
{
    Q_OBJECT
public:
    explicit TcpConnector(QObject *parent = nullptr);
    ~TcpConnector() override;

    void start(const QList<QHostAddress> &addresses, quint16 port);
    // Abandons an attempt under way; nothing more is emitted.
    void abort();

signals:
    // The descriptor now belongs to the receiver.
    void connected(qintptr descriptor);
    // Every address failed; the error and text are those of the last attempt.
    void failed(QAbstractSocket::SocketError error, const QString &text);

private:
    void tryNextAddress();
    void attemptEnded();
    void closeAttempt();

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_writable;
    QAbstractSocket::SocketError m_lastError = QAbstractSocket::UnknownSocketError;
    QString m_lastErrorText;
};

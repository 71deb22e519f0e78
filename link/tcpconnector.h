#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTcpSocket;

// Makes one TCP connection attempt to each address in turn until one is accepted, and hands
// over the connected socket.
//
// The Unix code makes exactly one non-blocking connect() per address and reads its outcome
// with SO_ERROR. QTcpSocket would check a pending connection by calling connect() once more,
// which on a socket that the peer has already reset starts a new attempt: a peer that
// accepts and resets would then see a new connection on every check. The fallback on Qt
// alone (QTcpSocket::connectToHost) keeps the order of the addresses and the outcome of
// each, but not that promise.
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
    // The socket, connected and without a parent, now belongs to the receiver.
    void connected(QTcpSocket *socket);
    // Every address failed; the error and text are those of the last attempt.
    void failed(QAbstractSocket::SocketError error, const QString &text);

private:
    void tryNextAddress();
    void attemptFailed(QAbstractSocket::SocketError error, const QString &text);
    void closeAttempt();

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    QAbstractSocket::SocketError m_lastError = QAbstractSocket::UnknownSocketError;
    QString m_lastErrorText;
#ifdef TELVOR_UNIX_CODE
    void attemptEnded();
    void handOver(int descriptor);

    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_writable;
#else
    void attemptSucceeded();

    QTcpSocket *m_attempt = nullptr;
#endif
};

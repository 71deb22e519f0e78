#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

// A client that speaks HTTP/1.1 by hand over a real socket, so that a test can send what no
// well-behaved client would: a huge or endless body, an oversized header section, nothing.
class RawClient : public QObject
{
    Q_OBJECT
public:
    enum class Body { Sized, Chunked };

    // From the source address when one is given (another of 127.0.0.0/8 on Linux loopback).
    explicit RawClient(quint16 port, const QHostAddress &address = QHostAddress::LocalHost,
                       const QHostAddress &source = QHostAddress())
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
        connect(&socket, &QTcpSocket::errorOccurred, this, [this] { closed = true; });
        connect(&socket, &QTcpSocket::bytesWritten, this, &RawClient::pump);
        if (!source.isNull())
            socket.bind(source);
        socket.connectToHost(address, port);
    }

    void send(const QByteArray &bytes) { socket.write(bytes); }

    // Sends a body of bodyBytes in pieces, never more than a few pieces buffered here, until
    // all of it is out or the server ends the connection.
    void sendBody(Body kind, qint64 bodyBytes)
    {
        m_kind = kind;
        m_bodyLeft = bodyBytes;
        if (bodyBytes == 0 && kind == Body::Chunked)
            socket.write("0\r\n\r\n");
        pump();
    }

    int status() const
    {
        const qsizetype space = received.indexOf(' ');
        return received.startsWith("HTTP/1.1 ") ? received.mid(space + 1, 3).toInt() : 0;
    }
    QByteArray replyBody() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }

    QTcpSocket socket;
    QByteArray received;
    qint64 bodySent = 0;
    bool closed = false;

private:
    static constexpr qint64 PieceBytes = 64 * 1024;

    void pump()
    {
        while (!closed && m_bodyLeft > 0 && socket.bytesToWrite() < 4 * PieceBytes) {
            const qint64 piece = std::min(m_bodyLeft, PieceBytes);
            const QByteArray data(piece, 'x');
            if (m_kind == Body::Chunked)
                socket.write(QByteArray::number(piece, 16) + "\r\n" + data + "\r\n");
            else
                socket.write(data);
            m_bodyLeft -= piece;
            bodySent += piece;
            if (m_bodyLeft == 0 && m_kind == Body::Chunked)
                socket.write("0\r\n\r\n");
        }
    }

    Body m_kind = Body::Sized;
    qint64 m_bodyLeft = 0;
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QtTest>

#include <utility>

// One answer of the gateway's HTTP API as the client read it.
struct HttpAnswer
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A plain HTTP/1.1 client over a socket of its own per request ("Connection: close"), so that a
// test sees exactly what the server wrote, also when it answers before the body is sent.
class HttpClient
{
public:
    static constexpr int WaitMs = 10000;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit HttpClient(quint16 port = 0) : port(port) {}

    HttpAnswer get(const QByteArray &target, const Headers &headers = {}) const
    {
        return request("GET", target, {}, headers);
    }

    // A POST of JSON, with the tokens' header unless the headers name an Authorization.
    HttpAnswer post(const QByteArray &target, const QByteArray &body,
                    const Headers &headers = {}) const
    {
        Headers all{{"Content-Type", "application/json"}};
        return request("POST", target, body, all + headers);
    }

    HttpAnswer request(const QByteArray &method, const QByteArray &target, const QByteArray &body,
                       const Headers &headers) const
    {
        return exchange(requestBytes(method, target, body, headers));
    }

    // The request as this client writes it.
    QByteArray requestBytes(const QByteArray &method, const QByteArray &target,
                            const QByteArray &body, const Headers &headers) const
    {
        QByteArray bytes = method + ' ' + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Connection: close\r\n";
        bool authorized = false;
        for (const auto &[name, value] : headers) {
            bytes += name + ": " + value + "\r\n";
            authorized = authorized || name.toLower() == "authorization";
        }
        if (!authorized && !token.isEmpty()) {
            bytes += "Authorization: Bearer " + token + "\r\n";
        }
        if (!body.isEmpty() || method == "POST") {
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        return bytes + "\r\n" + body;
    }

    // Writes the bytes as they are and reads the answer until the server closes.
    HttpAnswer exchange(const QByteArray &bytes) const
    {
        QTcpSocket socket;
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(bytes);
        const bool closed = QTest::qWaitFor(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
        received += socket.readAll();
        return closed ? Parse(received) : HttpAnswer();
    }

    // The answer in what the server wrote; status 0 when the header section is not whole.
    static HttpAnswer Parse(const QByteArray &received)
    {
        HttpAnswer answer;
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0) {
            return answer;
        }
        const QList<QByteArray> lines = received.left(end).split('\n');
        answer.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                  lines[i].mid(colon + 1).trimmed());
        }
        answer.body = received.mid(end + 4);
        return answer;
    }

    quint16 port = 0;
    QByteArray token;
    // How long an answer is waited for.
    int waitMs = WaitMs;
};

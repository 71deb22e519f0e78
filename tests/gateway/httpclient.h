#pragma once

#include <QByteArray>
#include <QFile>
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

// With TELVOR_API_RECORD=FILE, every answer a test reads is appended to FILE as a JSON line
// with its request (method, target and body), for a check of the answers against the API's
// OpenAPI document; the first line of a process starts the file anew.
inline void RecordAnswer(const QByteArray &requestBytes, const HttpAnswer &answer)
{
    static const QString path = qEnvironmentVariable("TELVOR_API_RECORD");
    static bool started = false;
    if (path.isEmpty() || answer.status == 0) {
        return;
    }
    const QList<QByteArray> requestLine =
        requestBytes.left(requestBytes.indexOf("\r\n")).split(' ');
    QJsonObject headers;
    for (auto header = answer.headers.cbegin(); header != answer.headers.cend(); ++header) {
        headers.insert(QString::fromLatin1(header.key()), QString::fromLatin1(header.value()));
    }
    const qsizetype headerEnd = requestBytes.indexOf("\r\n\r\n");
    const QByteArray requestBody = headerEnd < 0 ? QByteArray() : requestBytes.mid(headerEnd + 4);
    const QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(requestLine.value(0))},
                           {QStringLiteral("target"), QString::fromLatin1(requestLine.value(1))},
                           {QStringLiteral("request_body"), QString::fromUtf8(requestBody)},
                           {QStringLiteral("status"), answer.status},
                           {QStringLiteral("headers"), headers},
                           {QStringLiteral("body"), QString::fromUtf8(answer.body)}};
    QFile file(path);
    const bool opened =
        file.open(QIODevice::WriteOnly | (started ? QIODevice::Append : QIODevice::Truncate));
    QVERIFY2(opened && file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n') > 0,
             qPrintable(path + QStringLiteral(": ") + file.errorString()));
    started = true;
}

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
        const HttpAnswer answer = closed ? Parse(received) : HttpAnswer();
        RecordAnswer(bytes, answer);
        return answer;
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

#pragma once

#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/teststore.h"
#include "tests/sim/simprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

inline QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A loopback port that nothing listens on (taken from the system, then let go).
inline quint16 ClosedPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

inline bool WriteFile(const QString &path, const QByteArray &contents,
                      QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.setPermissions(permissions);
}

// What a test of the real telvor-gateway against the real telvor-sim over TCP starts from: a
// folder of its own with a tokens file, the store, a simulator and a gateway yet to start, and
// an HTTP client that carries the token. A test class derives from it, calls prepare() in its
// init() and clear() in its cleanup().
class GatewayTest : public QObject
{
protected:
    static inline const QByteArray Token = "t0ken-for-tests";

    // Fails the test when the folder or the store cannot be made.
    void prepare(bool postgresql)
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY2(m_store.prepare(postgresql, m_dir->path()), qPrintable(m_store.errorText()));
        QVERIFY(WriteFile(path("tokens"), "other-token\n" + Token + "\n"));
        m_sim = std::make_unique<SimProcess>();
        m_gateway = std::make_unique<GatewayProcess>();
        m_http = HttpClient();
        m_http.token = Token;
    }

    void clear()
    {
        m_gateway.reset();
        m_sim.reset();
        m_dir.reset();
    }

    QString path(const QString &name) const { return m_dir->filePath(name); }

    QStringList storeArguments() const
    {
        return m_store.arguments() + QStringList{"--tokens", path("tokens")};
    }

    bool startGateway(const QString &moduleUrl, const QStringList &arguments = {})
    {
        if (!m_gateway->start(QStringList{"--module", moduleUrl} + storeArguments() + arguments)) {
            return false;
        }
        m_http.port = m_gateway->httpPort;
        return true;
    }

    // A new gateway in place of the one that ended, started as startGateway() does, and again
    // while the store is still held for the one that ended (see GatewayProcess::startOnceFree):
    // on PostgreSQL until its name's heartbeat, as long as its --lease, has run out.
    bool restartGateway(const QString &moduleUrl, int waitMs, const QStringList &arguments = {})
    {
        m_gateway = std::make_unique<GatewayProcess>();
        if (!m_gateway->startOnceFree(
                QStringList{"--module", moduleUrl} + storeArguments() + arguments, waitMs)) {
            return false;
        }
        m_http.port = m_gateway->httpPort;
        return true;
    }

    bool startWithSim(const QStringList &simArguments = {}, const QStringList &arguments = {})
    {
        return m_sim->start(QStringList{"--gap", "0"} + simArguments) &&
               startGateway(QStringLiteral("tcp://127.0.0.1:%1").arg(m_sim->tcpPort), arguments);
    }

    // The new message's id, or nothing when the gateway did not take it.
    QString postOne(const QString &to, const QString &text,
                    const QJsonObject &extra = QJsonObject())
    {
        QJsonObject body = extra;
        body.insert("to", to);
        body.insert("text", text);
        const HttpAnswer answer = m_http.post("/v1/messages", Json(body));
        if (answer.status != 202) {
            qWarning() << "POST answered" << answer.status << answer.body;
            return {};
        }
        return answer.json().value("messages").toArray().at(0).toObject().value("id").toString();
    }

    QString status(const QString &id)
    {
        return m_http.get("/v1/messages/" + id.toLatin1()).json().value("status").toString();
    }

    bool waitForStatus(const QString &id, const QString &wanted)
    {
        return QTest::qWaitFor([&] { return status(id) == wanted; }, 20000);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<GatewayProcess> m_gateway;
    HttpClient m_http;
    GatewayTestStore m_store;
};

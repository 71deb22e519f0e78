// Host lookups that fail or are abandoned. The test plays the name server on 127.0.0.1:53,
// named by a private /etc/resolv.conf (private-resolver.sh runs it in a mount namespace),
// and answers each query for the test's host as told: a failure, 127.0.0.1, or not yet.
#include "link/hostresolver.h"
#include "link/linkerror.h"
#include "link/winsock.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

class TestLookupFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void udpSendLooksUpAgainAfterFailure();
    void abandonedLookupIsCountedOffWhenItEnds_data();
    void abandonedLookupIsCountedOffWhenItEnds();
};

namespace {

// Qt keeps a name that was found for a minute, so each test looks up a name of its own.
const QString Host = QStringLiteral("module.telvor-test");

// A name server that answers every query with a failure (NXDOMAIN), with 127.0.0.1 for
// address queries (no address for the others), or holds the queries until told.
class NameServer : public QObject
{
public:
    enum class Mode { Fail, Answer, Hold };

    bool listen()
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, &NameServer::readQueries);
        return m_socket.bind(QHostAddress::LocalHost, 53);
    }
    QString errorString() const { return m_socket.errorString(); }
    void setMode(Mode mode) { m_mode = mode; }
    int queries() const { return m_queries; }
    int held() const { return int(m_held.size()); }

    // Answers the held queries with 127.0.0.1 and answers so from now on.
    void answerHeld()
    {
        m_mode = Mode::Answer;
        for (const QNetworkDatagram &query : std::exchange(m_held, {}))
            reply(query);
    }

private:
    void readQueries()
    {
        for (int i = 0; i < 100 && m_socket.hasPendingDatagrams(); ++i) {
            const QNetworkDatagram query = m_socket.receiveDatagram();
            ++m_queries;
            if (m_mode == Mode::Hold)
                m_held.append(query);
            else
                reply(query);
        }
    }

    // The header, the question as asked and, for an address query answered, one A record.
    void reply(const QNetworkDatagram &query)
    {
        const QByteArray asked = query.data();
        const int questionEnd = asked.indexOf('\0', 12) + 5;
        if (asked.size() < 12 || questionEnd < 17 || questionEnd > asked.size())
            return;
        const bool addressQuery = asked.at(questionEnd - 3) == 1 && asked.at(questionEnd - 4) == 0;
        const bool answered = m_mode == Mode::Answer && addressQuery;
        QByteArray answer = asked.left(2);
        answer += m_mode == Mode::Fail ? QByteArray("\x81\x83", 2) : QByteArray("\x81\x80", 2);
        answer += QByteArray("\x00\x01\x00", 3) + char(answered ? 1 : 0);
        answer += QByteArray(4, '\0');
        answer += asked.mid(12, questionEnd - 12);
        if (answered)
            answer +=
                QByteArray("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7f\x00\x00\x01", 16);
        m_socket.writeDatagram(answer, query.senderAddress(), quint16(query.senderPort()));
    }

    QUdpSocket m_socket;
    Mode m_mode = Mode::Fail;
    int m_queries = 0;
    QList<QNetworkDatagram> m_held;
};

} // namespace

void TestLookupFaults::initTestCase()
{
    QVERIFY(!HostResolver::lookupsRunning());
}

// The first send to the host meets a name server that fails; the next send looks the host up
// again and reaches it, instead of failing as the host not found until the link is closed.
void TestLookupFaults::udpSendLooksUpAgainAfterFailure()
{
    NameServer nameServer;
    QVERIFY2(nameServer.listen(), qPrintable(nameServer.errorString()));
    QUdpSocket module;
    QVERIFY2(module.bind(QHostAddress::LocalHost, 0), qPrintable(module.errorString()));

    Winsock winsock;
    QVERIFY(winsock.setProtocol(Winsock::ProtocolUdp));
    winsock.setRemoteHost(Host);
    QVERIFY(winsock.setRemotePort(module.localPort()));
    QSignalSpy errors(&winsock, &Winsock::Error);
    QVERIFY(winsock.SendData("first"));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
    QCOMPARE(errors.at(0).at(0).value<qint16>(), qint16(LinkError::HostNotFound));
    QVERIFY(!module.hasPendingDatagrams());

    nameServer.setMode(NameServer::Mode::Answer);
    const int queriesBefore = nameServer.queries();
    QVERIFY2(winsock.SendData("second"), qPrintable(winsock.lastErrorBoxText()));
    QTRY_VERIFY_WITH_TIMEOUT(module.hasPendingDatagrams(), 10000);
    QCOMPARE(module.receiveDatagram().data(), QByteArray("second"));
    QVERIFY(nameServer.queries() > queriesBefore);
    QCOMPARE(errors.size(), 1);
}

void TestLookupFaults::abandonedLookupIsCountedOffWhenItEnds_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::addColumn<QString>("host");
    QTest::newRow("forgotten by reset") << false << QStringLiteral("reset.telvor-test");
    QTest::newRow("resolver destroyed") << true << QStringLiteral("destroyed.telvor-test");
}

// A lookup abandoned while the name server holds its query still runs in Qt's threads: it
// counts as running until its answer comes, and no longer, so that the programs' exit does
// not skip its destructors for good after one abandoned lookup.
void TestLookupFaults::abandonedLookupIsCountedOffWhenItEnds()
{
    QFETCH(bool, destroyed);
    QFETCH(QString, host);
    NameServer nameServer;
    QVERIFY2(nameServer.listen(), qPrintable(nameServer.errorString()));
    nameServer.setMode(NameServer::Mode::Hold);

    auto resolver = std::make_unique<HostResolver>();
    QSignalSpy finished(resolver.get(), &HostResolver::finished);
    resolver->resolve(host);
    QCOMPARE(resolver->status(), HostResolver::Status::Pending);
    QVERIFY(HostResolver::lookupsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(nameServer.held() > 0, 10000);
    if (destroyed)
        resolver.reset();
    else
        resolver->reset();
    QVERIFY(HostResolver::lookupsRunning());

    nameServer.answerHeld();
    QTRY_VERIFY_WITH_TIMEOUT(!HostResolver::lookupsRunning(), 10000);
    if (!destroyed) {
        QCOMPARE(resolver->status(), HostResolver::Status::Idle);
        QCOMPARE(finished.size(), 0);
    }
}

QTEST_MAIN(TestLookupFaults)
#include "tst_lookupfaults.moc"

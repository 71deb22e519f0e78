// The real telvor-gateway on a PostgreSQL server of the test's own that hangs for 20 s while
// messages are posted, /healthz is probed and the module sends incoming SMS: the server's
// processes stopped with SIGSTOP (the kernel still acknowledges every packet, so no timeout of
// the connection fires), or the server on a second host whose link drops every packet. The
// gateway must go on answering, say in /healthz that the store does not answer, answer a POST
// within its store time limit, keep the module link, and afterwards hold every SMS in a row
// of its own and have sent every message it took exactly once.
#include "tests/common/postgresserver.h"
#include "tests/common/secondhost.h"
#include "tests/gateway/gatewayprocess.h"
#include "tests/gateway/httpclient.h"
#include "tests/gateway/simulatorset.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The gateway's store time limit, by default.
constexpr qint64 StoreTimeoutMs = 5000;
constexpr qint64 HangMs = 20000;
constexpr int PostEveryMs = 400;
constexpr int ProbeEveryMs = 500;
constexpr qint64 IncomingEveryMs = 2000;
// A probe is answered from what the gateway knows, a POST by the store or its time limit.
constexpr qint64 ProbeAnswerMs = 1000;
constexpr qint64 PostAnswerMs = StoreTimeoutMs + 1000;
// From the start of the hang: the next POST asks the store, the time limit runs out, and a
// probe is on its way.
constexpr qint64 NoticedMs = PostEveryMs + StoreTimeoutMs + ProbeEveryMs;
// Generous: a bound on a hang, not a speed target.
constexpr int SettleMs = 30000;
constexpr int MostAttempts = 5;

const QString IncomingFrom = QStringLiteral("5550100");

enum class Hang { Stopped, Silenced };

QString Number(int index)
{
    return QStringLiteral("136%1").arg(index, 8, 10, QLatin1Char('0'));
}

// One HTTP request on a connection of its own, written at once and read until the server
// closes it; when it was sent and when its answer had come, on the test's clock.
class TimedRequest
{
public:
    TimedRequest(quint16 port, const QByteArray &bytes, const QElapsedTimer &clock)
        : sentMs(clock.elapsed()), m_clock(clock)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                         [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] { finish(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket, [this] { finish(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.write(bytes);
    }
    TimedRequest(const TimedRequest &) = delete;
    TimedRequest &operator=(const TimedRequest &) = delete;
    ~TimedRequest() { m_socket.disconnect(); }

    bool answered() const { return answeredMs >= 0; }
    qint64 tookMs() const { return answeredMs - sentMs; }
    QString errorCode() const
    {
        return answer.json().value("error").toObject().value("code").toString();
    }

    const qint64 sentMs;
    qint64 answeredMs = -1;
    HttpAnswer answer;

private:
    void finish()
    {
        if (answered()) {
            return;
        }
        m_received += m_socket.readAll();
        answer = HttpClient::Parse(m_received);
        answeredMs = m_clock.elapsed();
    }

    const QElapsedTimer &m_clock;
    QByteArray m_received;
    QTcpSocket m_socket;
};

// The id of the message an answer accepted; empty for any other answer.
QString AcceptedId(const HttpAnswer &answer)
{
    if (answer.status != 202) {
        return {};
    }
    return answer.json().value("messages").toArray().at(0).toObject().value("id").toString();
}

// A message posted with an Idempotency-Key of its own, and every attempt made with that key.
struct Post
{
    QByteArray key;
    QString to;
    std::vector<std::unique_ptr<TimedRequest>> attempts;

    // The id the gateway gave it; empty while no attempt was accepted.
    QString id() const
    {
        for (const auto &attempt : attempts) {
            if (const QString id = AcceptedId(attempt->answer); !id.isEmpty()) {
                return id;
            }
        }
        return {};
    }
};

// A steady trickle of POSTs, one message each, and of /healthz probes, each on a connection of
// its own so that none waits for another, for as long as it runs.
class Traffic
{
public:
    explicit Traffic(quint16 port) : m_http(port)
    {
        m_clock.start();
        QObject::connect(&m_postTimer, &QTimer::timeout, &m_postTimer, [this] { postNext(); });
        QObject::connect(&m_probeTimer, &QTimer::timeout, &m_probeTimer, [this] {
            probes.push_back(std::make_unique<TimedRequest>(
                m_http.port, m_http.requestBytes("GET", "/healthz", {}, {}), m_clock));
        });
        m_postTimer.start(PostEveryMs);
        m_probeTimer.start(ProbeEveryMs);
    }

    void stop()
    {
        m_postTimer.stop();
        m_probeTimer.stop();
    }

    qint64 nowMs() const { return m_clock.elapsed(); }

    // How many posts sent from that time on were accepted.
    int acceptedSince(qint64 fromMs) const
    {
        return int(std::count_if(posts.begin(), posts.end(), [&](const Post &post) {
            return post.attempts.front()->sentMs >= fromMs && !post.id().isEmpty();
        }));
    }

    bool allAnswered() const
    {
        const auto answered = [](const std::unique_ptr<TimedRequest> &request) {
            return request->answered();
        };
        return std::all_of(probes.begin(), probes.end(), answered) &&
               std::all_of(posts.begin(), posts.end(), [&](const Post &post) {
                   return std::all_of(post.attempts.begin(), post.attempts.end(), answered);
               });
    }

    // Posts each message that no attempt got accepted again with its key, one at a time, as
    // a caller told that a retry is safe would; true once every one is accepted.
    bool retryRefused()
    {
        for (Post &post : posts) {
            while (post.id().isEmpty() && int(post.attempts.size()) < MostAttempts) {
                attempt(post);
                if (!QTest::qWaitFor([&] { return post.attempts.back()->answered(); }, SettleMs)) {
                    return false;
                }
            }
            if (post.id().isEmpty()) {
                return false;
            }
        }
        return true;
    }

    std::vector<Post> posts;
    std::vector<std::unique_ptr<TimedRequest>> probes;

private:
    void postNext()
    {
        const int index = int(posts.size());
        posts.push_back(Post{"hang-" + QByteArray::number(index), Number(index), {}});
        attempt(posts.back());
    }

    void attempt(Post &post)
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"to", post.to}, {"text", "while the store hangs"}})
                .toJson(QJsonDocument::Compact);
        post.attempts.push_back(std::make_unique<TimedRequest>(
            m_http.port,
            m_http.requestBytes(
                "POST", "/v1/messages", body,
                {{"Content-Type", "application/json"}, {"Idempotency-Key", post.key}}),
            m_clock));
    }

    HttpClient m_http;
    QElapsedTimer m_clock;
    QTimer m_postTimer;
    QTimer m_probeTimer;
};

QString ProbeText(const TimedRequest &probe, qint64 hangStartMs)
{
    return QStringLiteral("probe sent %1 ms after the hang began, answered %2 in %3 ms: %4")
        .arg(probe.sentMs - hangStartMs)
        .arg(probe.answer.status)
        .arg(probe.tookMs())
        .arg(QString::fromUtf8(probe.answer.body));
}

} // namespace

class TestGatewayStoreHang : public QObject
{
    Q_OBJECT

private slots:
    void storeHangs_data();
    void storeHangs();

private:
    static void checkProbes(const Traffic &traffic, qint64 hangStartMs, qint64 hangEndMs,
                            const QStringList &hungStates);
    static void checkPosts(const Traffic &traffic, const QStringList &refusals);
    static void checkEverySentOnce(const Traffic &traffic, const SimProcess &sim,
                                   const HttpClient &http);
};

void TestGatewayStoreHang::storeHangs_data()
{
    QTest::addColumn<Hang>("hang");
    // What /healthz may say of the store once the time limit has run out, and the codes of
    // the POSTs refused. A silent link also ends the connection once the kernel gives up on
    // its unacknowledged packets, and connecting again fails: the store is then failing.
    QTest::addColumn<QStringList>("hungStates");
    QTest::addColumn<QStringList>("refusals");
    QTest::newRow("server stopped (SIGSTOP)")
        << Hang::Stopped << QStringList{"not-answering"} << QStringList{"store-timeout"};
    QTest::newRow("every packet dropped on the way")
        << Hang::Silenced << QStringList{"not-answering", "failing"}
        << QStringList{"store-timeout", "store-unavailable"};
}

void TestGatewayStoreHang::storeHangs()
{
    QFETCH(Hang, hang);
    QFETCH(QStringList, hungStates);
    QFETCH(QStringList, refusals);
    std::unique_ptr<SecondHost> host;
    PostgresServer::Options options;
    if (hang == Hang::Silenced) {
        const QString why = SecondHost::unavailableReason();
        if (!why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        host = std::make_unique<SecondHost>();
        QVERIFY2(host->start(), qPrintable(host->errorText()));
        options.host = host->address();
        options.launcher = host->enter();
    }
    PostgresServer server(options);
    QVERIFY2(server.init() && server.createDatabase("hang"), qPrintable(server.errorText()));
    SimProcess sim;
    QVERIFY(sim.start({"--gap", "0"}));
    GatewayProcess gateway;
    QVERIFY(
        gateway.start({"--module", QStringLiteral("tcp://127.0.0.1:%1").arg(sim.tcpPort), "--db",
                       server.url("hang"), "--db-password-file", server.passwordFile()}));
    QVERIFY(gateway.waitForLog("module link up"));

    Traffic traffic(gateway.httpPort);
    QVERIFY2(QTest::qWaitFor([&] { return traffic.acceptedSince(0) >= 3; }, SettleMs),
             qPrintable(gateway.log()));
    const qint64 hangStartMs = traffic.nowMs();
    const auto lift = [&] { return hang == Hang::Stopped ? server.thaw() : host->silence(false); };
    auto lifted = qScopeGuard([&] { lift(); });
    QVERIFY2(hang == Hang::Stopped ? server.freeze() : host->silence(true),
             qPrintable(host ? host->errorText() : QStringLiteral("SIGSTOP failed")));
    // An incoming SMS every 2 s, the last one 2 s before the hang ends.
    QStringList incoming;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qint64 nextMs = hangStartMs + IncomingEveryMs * (incoming.size() + 1);
            if (nextMs < hangStartMs + HangMs && traffic.nowMs() >= nextMs) {
                incoming.append(QStringLiteral("during the hang %1").arg(incoming.size() + 1));
                sim.type("in " + IncomingFrom + ' ' + incoming.constLast());
            }
            return traffic.nowMs() >= hangStartMs + HangMs;
        },
        HangMs + SettleMs));
    lifted.dismiss();
    QVERIFY2(lift(), qPrintable(host ? host->errorText() : QStringLiteral("SIGCONT failed")));
    const qint64 hangEndMs = traffic.nowMs();

    QVERIFY2(QTest::qWaitFor([&] { return traffic.acceptedSince(hangEndMs) >= 3; }, SettleMs),
             qPrintable(gateway.log().right(3000)));
    traffic.stop();
    QVERIFY(QTest::qWaitFor([&] { return traffic.allAnswered(); }, SettleMs));
    // Each check goes on after another failed, so that one run shows every way the hang got
    // through.
    checkProbes(traffic, hangStartMs, hangEndMs, hungStates);
    checkPosts(traffic, refusals);

    // The link was never lost: one connection, held throughout.
    QCOMPARE(gateway.countLog("module link up"), 1);
    QCOMPARE(gateway.countLog("module link down"), 0);
    QCOMPARE(sim.countLines(" disconnected"), 0);

    QVERIFY2(traffic.retryRefused(), qPrintable(gateway.log().right(3000)));
    const HttpClient http(gateway.httpPort);
    checkEverySentOnce(traffic, sim, http);

    // Each incoming SMS in a row of its own, none glued to another.
    QStringList stored;
    for (const QJsonValue &row : http.get("/v1/inbox").json().value("messages").toArray()) {
        QCOMPARE(row.toObject().value("from").toString(), IncomingFrom);
        stored.append(row.toObject().value("text").toString());
    }
    stored.sort();
    incoming.sort();
    QCOMPARE(stored, incoming);
}

// Every probe answered within a second; while the store hangs, past its time limit, 503 with
// the store not answering; the module link up throughout.
void TestGatewayStoreHang::checkProbes(const Traffic &traffic, qint64 hangStartMs, qint64 hangEndMs,
                                       const QStringList &hungStates)
{
    bool noticed = false;
    for (const auto &probe : traffic.probes) {
        const QString text = ProbeText(*probe, hangStartMs);
        QVERIFY2(probe->answer.status != 0 && probe->tookMs() <= ProbeAnswerMs, qPrintable(text));
        const QJsonObject health = probe->answer.json();
        QVERIFY2(health.value("module_link").toString() == "up", qPrintable(text));
        if (probe->sentMs < hangStartMs) {
            QVERIFY2(probe->answer.status == 200, qPrintable(text));
        }
        if (probe->sentMs < hangStartMs + NoticedMs || probe->answeredMs > hangEndMs) {
            continue;
        }
        const QString store = health.value("store").toString();
        QVERIFY2(probe->answer.status == 503 && hungStates.contains(store), qPrintable(text));
        QVERIFY2(noticed || store == "not-answering", qPrintable(text));
        noticed = true;
    }
    QVERIFY(noticed);
}

// Every POST answered within the store time limit and a second: accepted, or refused with a
// code that says the store did not answer; at least one of them by the time limit.
void TestGatewayStoreHang::checkPosts(const Traffic &traffic, const QStringList &refusals)
{
    int timedOut = 0;
    for (const Post &post : traffic.posts) {
        const TimedRequest &answer = *post.attempts.front();
        const QString text = QStringLiteral("%1, sent at %2 ms: %3 in %4 ms, %5")
                                 .arg(QString::fromLatin1(post.key))
                                 .arg(answer.sentMs)
                                 .arg(answer.answer.status)
                                 .arg(answer.tookMs())
                                 .arg(QString::fromUtf8(answer.answer.body));
        QVERIFY2(answer.answer.status != 0 && answer.tookMs() <= PostAnswerMs, qPrintable(text));
        QVERIFY2(answer.answer.status == 202 ||
                     (answer.answer.status == 503 && refusals.contains(answer.errorCode())),
                 qPrintable(text));
        timedOut += answer.errorCode() == "store-timeout" ? 1 : 0;
    }
    QVERIFY(timedOut > 0);
}

// Every message stored once, with the id its 202 gave (a retry with the key gives the first
// one's), and sent exactly once by the simulator's transcript: none lost, none twice.
void TestGatewayStoreHang::checkEverySentOnce(const Traffic &traffic, const SimProcess &sim,
                                              const HttpClient &http)
{
    QJsonArray messages;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     messages =
                         http.get("/v1/messages?limit=1000").json().value("messages").toArray();
                     return int(messages.size()) >= int(traffic.posts.size()) &&
                            std::all_of(messages.begin(), messages.end(), [](const QJsonValue &m) {
                                return m.toObject().value("status").toString() == "sent";
                            });
                 },
                 SettleMs),
             qPrintable(QJsonDocument(messages).toJson(QJsonDocument::Compact)));
    QHash<QString, QString> numberById;
    for (const QJsonValue &message : messages) {
        numberById.insert(message.toObject().value("id").toString(),
                          message.toObject().value("to").toString());
    }
    QCOMPARE(numberById.size(), int(traffic.posts.size()));
    const QHash<QString, int> requests = SimulatorSet::RequestsByNumber(sim.lines());
    for (const Post &post : traffic.posts) {
        QSet<QString> ids;
        for (const auto &attempt : post.attempts) {
            if (const QString id = AcceptedId(attempt->answer); !id.isEmpty()) {
                ids.insert(id);
            }
        }
        QVERIFY2(ids.size() == 1, qPrintable(QString::fromLatin1(post.key)));
        QCOMPARE(numberById.value(post.id()), post.to);
        QVERIFY2(requests.value(post.to) == 1, qPrintable(post.to));
    }
    QCOMPARE(requests.size(), int(traffic.posts.size()));
}

QTEST_GUILESS_MAIN(TestGatewayStoreHang)
#include "tst_gateway_storehang.moc"

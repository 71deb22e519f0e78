// A module's sender in process, on a clock of the test's own: a real SQLite store in a
// temporary folder, and the module played by a TCP server on loopback that answers each
// request as the test says. Retries, giving up, expiry, the late answer after a timeout,
// what finished() counts, a claim the link did not take released at the stop, and a module's
// limit and send window.
#include "gateway/sending/modulepool.h"
#include "sms/devicereport.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"
#include "tests/gateway/sqlitestore.h"
#include "tests/gateway/sqlitewritelock.h"
#include "tests/gateway/testclock.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <ctime>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The process's local time zone, as the gateway takes it from TZ, while it lives.
class LocalZone
{
public:
    explicit LocalZone(const QByteArray &zone) : m_before(qgetenv("TZ")) { set(zone); }
    ~LocalZone() { set(m_before); }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    static void set(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        tzset();
    }
    QByteArray m_before;
};

// The module's end of the link: takes one TCP client, keeps the number of each request it
// writes, and answers with the report texts it is given.
class ModulePeer
{
public:
    bool listen()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_client = m_server.nextPendingConnection();
            QObject::connect(m_client, &QTcpSocket::readyRead, [this] {
                const SendRequestParse parse =
                    ParseSendRequest(DecodeWireText(m_client->readAll()));
                numbers.append(parse.request ? parse.request->number : QStringLiteral("?"));
            });
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    bool connected() const { return m_client != nullptr; }
    // The module goes away and takes no new connection.
    void hangUp()
    {
        m_server.close();
        m_client->abort();
    }
    void answer(const QString &report) { m_client->write(EncodeWireText(report)); }

    // The number of each request, in the order they came.
    QStringList numbers;

private:
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
};

} // namespace

class TestMessageSender : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answersInTurn_data();
    void answersInTurn();
    void expiresWhileAnAnswerIsAwaited();
    void lateAnswerAfterATimeoutIsIgnored();
    void countedOnceCommitted();
    void claimTheLinkDidNotTakeReleasedAtStop();
    void waitsForItsSendAt();
    void limitEndsOnTheClock();
    void windowOpensOnTheClock();

private:
    bool startModule(MessageSender::Settings settings = {}, const SendingRules &rules = {});
    qint64 queue(const QString &to, std::optional<qint64> expiresAtMs = std::nullopt,
                 bool urgent = false);
    qint64 queue(const NewMessage &message);
    StoredMessage stored(qint64 id) const;

    TestClock m_clock;
    std::unique_ptr<SqliteTestStore> m_store;
    std::unique_ptr<ModulePeer> m_peer;
    std::unique_ptr<GatewayModule> m_module;
    std::unique_ptr<QSignalSpy> m_finished;
};

void TestMessageSender::init()
{
    m_store = std::make_unique<SqliteTestStore>(m_clock);
    QVERIFY2(m_store->open(), qPrintable(m_store->errorText()));
    m_peer = std::make_unique<ModulePeer>();
    QVERIFY(m_peer->listen());
}

void TestMessageSender::cleanup()
{
    m_finished.reset();
    m_module.reset();
    m_peer.reset();
    m_store.reset();
}

// The module "m" of the gateway "gw", its link up and the peer connected.
bool TestMessageSender::startModule(MessageSender::Settings settings, const SendingRules &rules)
{
    settings.claimer.gateway = QStringLiteral("gw");
    const ModuleSettings module{
        QStringLiteral("m"), {QStringLiteral("127.0.0.1"), m_peer->port(), false, 0}, rules};
    m_module = std::make_unique<GatewayModule>(module, m_store->thread(), settings, m_clock);
    m_finished = std::make_unique<QSignalSpy>(&m_module->sender, &MessageSender::finished);
    QString error;
    return m_module->link.start(&error) &&
           QTest::qWaitFor([this] { return m_module->link.isUp() && m_peer->connected(); });
}

qint64 TestMessageSender::queue(const QString &to, std::optional<qint64> expiresAtMs, bool urgent)
{
    NewMessage message{to, QStringLiteral("text for ") + to, {}, expiresAtMs, {}};
    message.urgent = urgent;
    return queue(message);
}

qint64 TestMessageSender::queue(const NewMessage &message)
{
    const QList<NewMessage> messages{message};
    const qint64 id = m_store->ask([messages, now = m_clock.nowMs()](Store &store) {
        QList<qint64> added;
        store.outbox->add(messages, {}, now, [&](const QList<qint64> &ids) {
            added = ids;
            return QByteArray();
        });
        return added.value(0);
    });
    m_module->sender.wake();
    return id;
}

StoredMessage TestMessageSender::stored(qint64 id) const
{
    return m_store->ask([id](Store &store) {
        std::optional<StoredMessage> found;
        return store.outbox->find(id, &found) && found ? *found : StoredMessage();
    });
}

// Each answer in its turn; after one worth another try the next request waits for the retry
// delay of the settings, on the clock, and not a millisecond less.
void TestMessageSender::answersInTurn_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("maxAttempts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");

    const QString busy = BuildFailureReport(FailureCode(FailureReason::Busy));
    const QString networkTimeout = BuildFailureReport(FailureCode(FailureReason::NetworkTimeout));
    QTest::newRow("sent at once") << QStringList{BuildSuccessReport()} << 5 << "sent"
                                  << "";
    QTest::newRow("busy twice, then sent")
        << QStringList{busy, busy, BuildSuccessReport()} << 5 << "sent"
        << "";
    QTest::newRow("no network each time: given up after the last attempt")
        << QStringList{networkTimeout, networkTimeout, networkTimeout} << 3 << "failed"
        << "module-timeout";
    QTest::newRow("too long: given up at once")
        << QStringList{BuildFailureReport(FailureCode(FailureReason::TooLong))} << 5 << "failed"
        << "too-long";
}

void TestMessageSender::answersInTurn()
{
    QFETCH(QStringList, answers);
    QFETCH(int, maxAttempts);
    QFETCH(QString, status);
    QFETCH(QString, reason);

    MessageSender::Settings settings;
    settings.maxAttempts = maxAttempts;
    settings.retryDelays = {3s, 5s};
    QVERIFY(startModule(settings));
    const qint64 id = queue("1001");
    for (qsizetype attempt = 1; attempt <= answers.size(); ++attempt) {
        QTRY_COMPARE(m_peer->numbers.size(), attempt);
        QCOMPARE(stored(id).status, "sending");
        m_peer->answer(answers[attempt - 1]);
        if (attempt == answers.size()) {
            break;
        }
        QTRY_COMPARE(stored(id).status, "queued");
        const std::chrono::milliseconds delay = settings.retryDelays.after(int(attempt));
        m_clock.advance(delay - 1ms);
        RunWhatIsDue(m_store->thread());
        QCOMPARE(m_peer->numbers.size(), attempt);
        m_clock.advance(1ms);
    }
    QTRY_COMPARE(stored(id).status, status);
    QCOMPARE(stored(id).reason, reason);
    QCOMPARE(stored(id).attempts, answers.size());
    QCOMPARE(m_peer->numbers, QStringList(answers.size(), "1001"));
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(m_finished->at(0), QVariantList({status, reason, 1}));
}

// The clock reaching a message's time expires it even while another's answer is awaited,
// and it never goes out.
void TestMessageSender::expiresWhileAnAnswerIsAwaited()
{
    QVERIFY(startModule());
    const qint64 awaited = queue("1001");
    const qint64 expiring = queue("1002", m_clock.nowMs() + 10000);
    QTRY_COMPARE(m_peer->numbers, QStringList{"1001"});
    m_clock.advance(9999ms);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(stored(expiring).status, "queued");
    m_clock.advance(1ms);
    QTRY_COMPARE(stored(expiring).status, "expired");
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(m_finished->at(0), QVariantList({"expired", "", 1}));
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(stored(awaited).status, "sent");
    QCOMPARE(m_peer->numbers, QStringList{"1001"});
}

// No answer within the answer timeout: unknown, never sent again. The answer that comes late
// belongs to no request, and for the quiet time after a timeout nothing goes out, so that it
// cannot be taken for the next request's.
void TestMessageSender::lateAnswerAfterATimeoutIsIgnored()
{
    MessageSender::Settings settings;
    settings.answerTimeout = 30s;
    settings.quietAfterTimeout = 5s;
    QVERIFY(startModule(settings));
    const qint64 unanswered = queue("1001");
    const qint64 next = queue("1002");
    QTRY_COMPARE(m_peer->numbers, QStringList{"1001"});
    m_clock.advance(30s);
    QTRY_COMPARE(stored(unanswered).status, "unknown");
    QSignalSpy reports(&m_module->link, &ModuleLink::reportArrived);
    m_peer->answer(BuildSuccessReport());
    QVERIFY(reports.wait());
    RunWhatIsDue(m_store->thread());
    QCOMPARE(stored(unanswered).status, "unknown");
    QCOMPARE(stored(next).status, "queued");
    m_clock.advance(4999ms);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(m_peer->numbers, QStringList{"1001"});
    m_clock.advance(1ms);
    QTRY_COMPARE(m_peer->numbers, QStringList({"1001", "1002"}));
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(stored(next).status, "sent");
    QCOMPARE(stored(unanswered).status, "unknown");
    QCOMPARE(stored(unanswered).attempts, 1);
    QCOMPARE(*m_finished, QList<QVariantList>({{"unknown", "", 1}, {"sent", "", 1}}));
}

// finished(), which the metrics count, tells of a final status only once it is committed: an
// answer the store cannot take yet is counted when it lands, and only then.
void TestMessageSender::countedOnceCommitted()
{
    QVERIFY(startModule());
    QSignalSpy storeFailed(&m_module->sender, &MessageSender::storeFailed);
    const qint64 id = queue("1001");
    QTRY_COMPARE(m_peer->numbers, QStringList{"1001"});
    SqliteWriteLock lock(m_store->path());
    QVERIFY2(lock.held(), qPrintable(lock.errorText()));
    m_peer->answer(BuildSuccessReport());
    QTRY_VERIFY(!storeFailed.isEmpty());
    QCOMPARE(m_finished->size(), 0);
    lock.release();
    QCOMPARE(stored(id).status, "sending");
    m_module->sender.wake();
    QTRY_COMPARE(stored(id).status, "sent");
    QCOMPARE(*m_finished, QList<QVariantList>({{"sent", "", 1}}));
}

// A claim whose request the link did not take (it went down meanwhile) is released before the
// sender stops: left in the store it would say that the request went out.
void TestMessageSender::claimTheLinkDidNotTakeReleasedAtStop()
{
    MessageSender::Settings settings;
    settings.sendRetry = 1h;
    QVERIFY(startModule(settings));
    const qint64 answered = queue("1001");
    const qint64 next = queue("1002");
    QTRY_COMPARE(m_peer->numbers, QStringList{"1001"});
    RunWhatIsDue(m_store->thread());
    auto gate = std::make_shared<QSemaphore>();
    QObject holder;
    m_store->thread().run(
        &holder,
        [gate](Store &) {
            gate->acquire();
            return true;
        },
        [](bool) {});
    // The answer's change and the next claim wait behind the held store.
    QSignalSpy reports(&m_module->link, &ModuleLink::reportArrived);
    m_peer->answer(BuildSuccessReport());
    QVERIFY(reports.wait());
    m_peer->hangUp();
    QTRY_VERIFY(!m_module->link.isUp());
    gate->release();
    QCOMPARE(stored(next).status, "sending");
    QSignalSpy stopped(&m_module->sender, &MessageSender::stopped);
    m_module->sender.stop();
    QVERIFY(stopped.wait());
    QCOMPARE(stored(answered).status, "sent");
    QCOMPARE(stored(next).status, "queued");
    QCOMPARE(stored(next).attempts, 0);
    QCOMPARE(m_peer->numbers, QStringList{"1001"});
}

// An idle sender wakes at a message's send_at by itself, on the clock and not a millisecond
// before, and one posted without goes first meanwhile.
void TestMessageSender::waitsForItsSendAt()
{
    QVERIFY(startModule());
    NewMessage later{QStringLiteral("1001"), QStringLiteral("later"), {}, {}, {}};
    later.sendAtMs = m_clock.nowMs() + 60000;
    const qint64 id = queue(later);
    const qint64 now = queue("1002");
    QTRY_COMPARE(m_peer->numbers, QStringList{"1002"});
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(stored(now).status, "sent");
    m_clock.advance(59999ms);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(stored(id).status, "queued");
    m_clock.advance(1ms);
    QTRY_COMPARE(m_peer->numbers, QStringList({"1002", "1001"}));
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(stored(id).status, "sent");
}

// Two requests a minute: the third goes out once the first is a minute old on the clock, and
// not a millisecond before; meanwhile the sender tells until when its limit holds.
void TestMessageSender::limitEndsOnTheClock()
{
    QVERIFY(startModule({}, {{{2, 60000}}, std::nullopt}));
    const qint64 firstOut = m_clock.nowMs();
    queue("1001");
    queue("1002");
    const qint64 third = queue("1003");
    QTRY_COMPARE(m_peer->numbers, QStringList{"1001"});
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(m_peer->numbers, QStringList({"1001", "1002"}));
    m_clock.advance(10s);
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(m_module->sender.limitedUntil().value_or(0), firstOut + 60000);
    m_clock.advance(49999ms);
    RunWhatIsDue(m_store->thread());
    QCOMPARE(m_peer->numbers.size(), 2);
    QCOMPARE(stored(third).status, "queued");
    m_clock.advance(1ms);
    QTRY_COMPARE(m_peer->numbers, QStringList({"1001", "1002", "1003"}));
    QVERIFY(!m_module->sender.limitedUntil());
}

// Outside the window only the urgent message goes; the other once the window opens on the
// clock (the second whole minute from now), not a millisecond before.
void TestMessageSender::windowOpensOnTheClock()
{
    const LocalZone utc("UTC0");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs());
    const QDateTime opens = now.addMSecs(120000 - now.time().second() * 1000 - now.time().msec());
    const QString window = opens.toString("HH:mm") + u'-' + opens.addSecs(3600).toString("HH:mm");
    QString error;
    QVERIFY(startModule({}, {{}, SendWindow::parse(window, &error)}));
    const qint64 quiet = queue("1001");
    const qint64 urgent = queue("1002", std::nullopt, true);
    QTRY_COMPARE(m_peer->numbers, QStringList{"1002"});
    m_peer->answer(BuildSuccessReport());
    QTRY_COMPARE(stored(urgent).status, "sent");
    m_clock.advance(std::chrono::milliseconds(opens.toMSecsSinceEpoch() - m_clock.nowMs() - 1));
    RunWhatIsDue(m_store->thread());
    QCOMPARE(m_peer->numbers, QStringList{"1002"});
    QCOMPARE(stored(quiet).status, "queued");
    m_clock.advance(1ms);
    QTRY_COMPARE(m_peer->numbers, QStringList({"1002", "1001"}));
}

QTEST_GUILESS_MAIN(TestMessageSender)
#include "tst_messagesender.moc"

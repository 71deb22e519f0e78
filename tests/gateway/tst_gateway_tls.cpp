// telvor-gateway serving HTTPS, against telvor-sim, with a CA and certificates for 127.0.0.1
// that the test makes with openssl: curl and Qt's own TLS client trust that CA alone.

#include "base/programtext.h"
#include "tests/gateway/gatewaytest.h"

#include <QNetworkInterface>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>

namespace {

// Runs the gateway as a child process and talks to it over TLS, once with curl and once with
// QSslSocket, so that two independent clients judge it. For each test a CA and a server pair are
// made in the test's folder, the gateway is started on that pair, and requests or a SIGHUP follow.
// The reload tests rewrite the files the gateway was started with and then look at the certificate
// a client is shown. Files have to be in place before the start or the signal that reads them.
// This limit, in milliseconds, bounds the waits on programs and sockets made here.
constexpr int WaitMs = 10000;

// A program run to its end; its exit code, or -1 when it did not end in time.
int Run(const QString &program, const QStringList &arguments, QString *errors = nullptr)
{
    // The same limit covers openssl and curl, so a program that hangs fails its test and does not
    // stall the run.
    ChildProcess child(WaitMs);
    child.start(program, arguments);
    const bool ended = child.waitForExit();
    if (errors != nullptr)
        *errors = child.errors();
    // A caller that asks for 0 thus takes a program that ran out of time for a failed one.
    return ended ? child.exitCode() : -1;
}

// What curl read of one answer.
struct CurlAnswer
{
    int status = 0; // 0: no HTTP answer
    // Read back from the file curl writes, and empty when that file could not be opened.
    QByteArray body;
    // What curl wrote to standard error; it stays empty when curl ran out of time.
    QString errors;
};

// Whether the bytes hold a whole answer: its header section and a body of the length it gives.
bool IsWholeAnswer(const QByteArray &received)
{
    // The whole buffer is parsed anew at each call, so a caller may pass it again as it grows.
    const HttpAnswer answer = HttpClient::Parse(received);
    // More bytes than the length given still count as whole. An answer with an empty length needs
    // no body, since an empty text converts to 0.
    return answer.status != 0 &&
           answer.body.size() >= answer.headers.value("content-length").toInt();
}

} // namespace

// Each slot that ends in _data gives the rows of the slot it is named after, and init() and
// cleanup() run around every row. No row therefore sees the files another one has changed.
class TestGatewayTls : public GatewayTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routesOverHttps_data();
    void routesOverHttps();
    void plainHttpIsClosedOn();
    void sighupServesTheNewCertificate();
    void sighupWithoutTlsIsNoStop();
    void failedReloadKeepsThePair_data();
    void failedReloadKeepsThePair();
    void refusedAtStart_data();
    void refusedAtStart();
    void warnsOfCleartextOffLoopback_data();
    void warnsOfCleartextOffLoopback();

private:
    // A CA for the test, in ca.crt and ca.key.
    bool makeCa();
    // A key and a certificate of the CA for 127.0.0.1, named after commonName.
    bool makeServerPair(const QString &commonName, const QString &certificate, const QString &key);
    // Always names gateway.crt and gateway.key, which is why a test can replace those two files
    // and have a SIGHUP pick them up. The arguments are added after them.
    bool startTls(const QStringList &arguments = {});
    CurlAnswer curl(const QString &path, const QStringList &options = {}) const;
    // A TLS connection to the gateway that trusts the test's CA alone; false when its
    // handshake did not end, with why in the log.
    bool connectTls(QSslSocket &socket) const;
    // One request on a connection kept open; status 0 when no whole answer came.
    HttpAnswer askKept(QSslSocket &socket, const QByteArray &path) const;
    // Call it only while the gateway runs: kill() takes a process id of 0 for the caller's own
    // process group, which would signal the test itself.
    void hangUp() const { ::kill(pid_t(m_gateway->processId()), SIGHUP); }

    QString m_openssl;
    QString m_curl;
};

// A failure here keeps the tests from being run at all, so a machine without the tools gives one
// clear message and not one failure for each row.
void TestGatewayTls::initTestCase()
{
    m_openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    m_curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    QVERIFY2(!m_openssl.isEmpty() && !m_curl.isEmpty(),
             "openssl and curl are needed (scripts/setup installs them)");
    // Asked apart from the openssl program: Qt brings its TLS support as a backend of its own, and
    // connectTls() needs it.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
}

void TestGatewayTls::init()
{
    // Comes first, because path() names files in the folder the test uses.
    prepare(false);
    // The CA has to exist before the pair, since makeServerPair() signs with ca.crt and ca.key.
    QVERIFY(makeCa());
    QVERIFY(makeServerPair("first", path("gateway.crt"), path("gateway.key")));
}

void TestGatewayTls::cleanup()
{
    clear();
}

// One openssl call makes the key and a certificate signed with it. The key is left without a
// passphrase (-nodes), so the later signing asks for nothing. The log gets openssl's own words
// when it fails.
bool TestGatewayTls::makeCa()
{
    QString errors;
    const int status = Run(m_openssl,
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", path("ca.key"), "-out", path("ca.crt"), "-days",
                            "30", "-subj", "/CN=Test CA"},
                           &errors);
    if (status != 0)
        qWarning().noquote() << errors;
    return status == 0;
}

// Works in two steps: a new key with a request for it, then the CA's signature on that request.
// Each call makes a fresh key, so a certificate written by one call never fits the key of another.
// Existing files of the names given are written over.
bool TestGatewayTls::makeServerPair(const QString &commonName, const QString &certificate,
                                    const QString &key)
{
    const QString request = path(commonName + ".csr");
    QString errors;
    // The second program runs only when the first gave 0. The address has to be a subjectAltName,
    // as clients check the IP address they connect to against it, and -copy_extensions carries it
    // from the request into the certificate, which x509 -req would otherwise leave out.
    const bool made =
        Run(m_openssl,
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             key, "-out", request, "-subj", "/CN=" + commonName, "-addext",
             "subjectAltName=IP:127.0.0.1"},
            &errors) == 0 &&
        Run(m_openssl,
            {"x509", "-req", "-in", request, "-copy_extensions", "copy", "-CA", path("ca.crt"),
             "-CAkey", path("ca.key"), "-days", "30", "-out", certificate},
            &errors) == 0;
    if (!made)
        qWarning().noquote() << errors;
    // The gateway refuses a key that others may read, so the mode is set to 0600 here and does not
    // depend on the umask.
    return made && QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
}

bool TestGatewayTls::startTls(const QStringList &arguments)
{
    return startWithSim(
        {}, QStringList{"--tls-cert", path("gateway.crt"), "--tls-key", path("gateway.key")} +
                arguments);
}

// The body goes to a file and the status alone to standard output, so neither has to be cut out of
// the other. The options come before the URL. The parameter path hides the method path() here, so
// the files are named through m_dir.
CurlAnswer TestGatewayTls::curl(const QString &path, const QStringList &options) const
{
    const QString body = m_dir->filePath(QStringLiteral("curl-body"));
    ChildProcess child(WaitMs);
    child.start(
        m_curl,
        QStringList{"-sS", "--cacert", m_dir->filePath("ca.crt"), "-o", body, "-w",
                    "%{http_code}\n", "-H", "Authorization: Bearer " + QString::fromLatin1(Token)} +
            options +
            QStringList{
                QStringLiteral("https://127.0.0.1:%1%2").arg(m_gateway->httpPort).arg(path)});
    CurlAnswer answer;
    // Out of time: the caller gets status 0 and no text.
    if (!child.waitForExit())
        return answer;
    answer.errors = child.errors();
    // curl prints 000 when no HTTP answer came, which converts to 0, as does a missing line.
    answer.status = child.lines().value(0).toInt();
    QFile file(body);
    if (file.open(QIODevice::ReadOnly))
        answer.body = file.readAll();
    return answer;
}

bool TestGatewayTls::connectTls(QSslSocket &socket) const
{
    QSslConfiguration configuration = socket.sslConfiguration();
    // Replaces the list of CAs and does not add to it, so a certificate signed by a CA of the
    // system would be refused.
    configuration.setCaCertificates(QSslCertificate::fromPath(m_dir->filePath("ca.crt")));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_gateway->httpPort);
    // A refused handshake ends in the unconnected state, so the wait stops there and does not use
    // up its ten seconds.
    const bool encrypted = QTest::qWaitFor(
        [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; },
        WaitMs);
    // The wait also succeeds when the socket has closed, so isEncrypted() is asked again.
    if (!encrypted || !socket.isEncrypted())
        qWarning() << "no TLS connection:" << socket.errorString() << socket.sslHandshakeErrors();
    return socket.isEncrypted();
}

HttpAnswer TestGatewayTls::askKept(QSslSocket &socket, const QByteArray &path) const
{
    // HTTP/1.1 keeps a connection open unless a side says otherwise, and no Connection header is
    // sent, so the same socket can be asked again.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token +
                 "\r\n\r\n");
    QByteArray received;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // readAll() takes the bytes out of the socket, so they are gathered over the rounds;
            // an answer may come in several pieces.
            received += socket.readAll();
            return IsWholeAnswer(received) || socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs));
    // This decides alone, which is why the result of the wait is dropped: an answer that was whole
    // when the gateway closed still counts.
    return IsWholeAnswer(received) ? HttpClient::Parse(received) : HttpAnswer();
}

// What works over HTTP works the same over HTTPS, a body over the limit included.
void TestGatewayTls::routesOverHttps_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bodyHolds");

    // --data-binary stands last, so the text a row appends becomes its value. Keep that order when
    // adding options.
    const QStringList post{"-H", "Content-Type: application/json", "--data-binary"};
    QTest::newRow("health") << "/healthz" << QStringList() << 200 << QByteArray("\"store\":\"ok\"");
    QTest::newRow("metrics") << "/metrics" << QStringList() << 200
                             << QByteArray("telvor_gateway_messages");
    QTest::newRow("page") << "/" << QStringList() << 200 << QByteArray("<html");
    QTest::newRow("message") << "/v1/messages"
                             << post + QStringList{R"({"to":"10086","text":"over TLS"})"} << 202
                             << QByteArray("\"messages\"");
    // 70 * 1024 gives 71680 bytes. curl knows that size and announces it, so the gateway can
    // refuse by the length alone.
    QTest::newRow("body too large")
        << "/v1/messages" << post + QStringList{QString(70 * 1024, u'x')} << 413
        << QByteArray("body-too-large");
    // Sent in chunks the body carries no length, so its size shows only as the bytes arrive.
    QTest::newRow("body too large, chunked") << "/v1/messages"
                                             << QStringList{"-H", "Transfer-Encoding: chunked"} +
                                                    post + QStringList{QString(70 * 1024, u'x')}
                                             << 413 << QByteArray("body-too-large");
}

void TestGatewayTls::routesOverHttps()
{
    QFETCH(QString, path);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, bodyHolds);

    QVERIFY(startTls());
    const CurlAnswer answer = curl(path, options);
    // curl's errors and the body are both shown, as either may explain a wrong status.
    QVERIFY2(answer.status == status, qPrintable(answer.errors + answer.body));
    QVERIFY2(answer.body.contains(bodyHolds), answer.body.constData());
}

// A client speaking plain HTTP is closed on without an answer, and the gateway goes on.
void TestGatewayTls::plainHttpIsClosedOn()
{
    QVERIFY(startTls());
    QTcpSocket plain;
    QByteArray received;
    // Gathers what arrives before the close, for the check that none of it is an HTTP answer.
    connect(&plain, &QTcpSocket::readyRead, this, [&] { received += plain.readAll(); });
    plain.connectToHost(QHostAddress::LocalHost, m_gateway->httpPort);
    // Written before the connection stands: the socket keeps the bytes and sends them once it is
    // connected.
    plain.write(HttpClient(m_gateway->httpPort).requestBytes("GET", "/healthz", {}, {}));
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, WaitMs);
    // Other bytes, such as a TLS alert, are allowed; only the start of an HTTP answer fails.
    QVERIFY2(!received.startsWith("HTTP/"), received.constData());

    const CurlAnswer next = curl(QStringLiteral("/healthz"));
    QVERIFY2(next.status == 200, qPrintable(next.errors));
    QVERIFY(m_gateway->running());
}

// The pair is read again on SIGHUP: a new connection gets the new certificate, and one that
// was open before goes on with its own.
void TestGatewayTls::sighupServesTheNewCertificate()
{
    QVERIFY(startTls());
    // Lives to the end of the test, so that it can be asked again after the reload.
    QSslSocket before;
    QVERIFY(connectTls(before));
    QCOMPARE(before.peerCertificate().subjectInfo(QSslCertificate::CommonName),
             QStringList{"first"});
    QCOMPARE(askKept(before, "/healthz").status, 200);

    // Written over the files in use. The gateway goes on with the first pair until it gets the
    // signal.
    QVERIFY(makeServerPair("second", path("gateway.crt"), path("gateway.key")));
    hangUp();
    // The wait is needed: a signal is handled at some later time, and a connection made too early
    // would still be shown the first certificate.
    QVERIFY2(m_gateway->waitForLog("SIGHUP: the connections to come get the certificate of "
                                   "CN=second"),
             qPrintable(m_gateway->log()));

    QSslSocket after;
    QVERIFY(connectTls(after));
    QCOMPARE(after.peerCertificate().subjectInfo(QSslCertificate::CommonName),
             QStringList{"second"});
    QCOMPARE(after.peerCertificate().issuerInfo(QSslCertificate::CommonName),
             QStringList{"Test CA"});
    // Shows that the second certificate is a new one and not the first under another subject.
    QVERIFY(before.peerCertificate().serialNumber() != after.peerCertificate().serialNumber());
    QCOMPARE(askKept(after, "/healthz").status, 200);
    // Asked after the reload on the socket from before it; the state is checked too, as an answer
    // could be followed by a close.
    const HttpAnswer stillOpen = askKept(before, "/v1/messages");
    QCOMPARE(stillOpen.status, 200);
    QCOMPARE(before.state(), QAbstractSocket::ConnectedState);
    const CurlAnswer byCurl = curl(QStringLiteral("/healthz"));
    QVERIFY2(byCurl.status == 200, qPrintable(byCurl.errors));
}

// A reload of the service sends SIGHUP whatever the gateway serves: over plain HTTP it is no
// reason to end.
void TestGatewayTls::sighupWithoutTlsIsNoStop()
{
    QVERIFY(startWithSim());
    hangUp();
    QVERIFY2(m_gateway->waitForLog("SIGHUP: nothing to read again without --tls-cert"),
             qPrintable(m_gateway->log()));
    // Asked after the log line, so the signal has been handled by then.
    QCOMPARE(m_http.get("/healthz").status, 200);
    QVERIFY(m_gateway->running());
}

// A file at fault on SIGHUP is named in one line, and the pair served stays.
void TestGatewayTls::failedReloadKeepsThePair_data()
{
    QTest::addColumn<QByteArray>("certificate"); // empty: the new one
    QTest::addColumn<QFile::Permissions>("keyPermissions");
    QTest::addColumn<QString>("line");

    // Mode 0600. With reading for group and others added it is 0644, the mode the first row
    // expects in the log.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QTest::newRow("key readable by others")
        << QByteArray() << (owner | QFile::ReadGroup | QFile::ReadOther)
        << "SIGHUP: --tls-key {dir}/gateway.key: it is readable by others than its owner (mode "
           "0644; chmod 600 it); the certificate served stays";
    QTest::newRow("no PEM certificate")
        << QByteArray("not a certificate\n") << owner
        << "SIGHUP: --tls-cert {dir}/gateway.crt: no PEM certificate chain in it";
    QTest::newRow("key of another certificate")
        << QByteArray("other") << owner
        << "SIGHUP: --tls-key {dir}/gateway.key is not the key of the certificate in --tls-cert "
           "{dir}/gateway.crt; the certificate served stays";
}

void TestGatewayTls::failedReloadKeepsThePair()
{
    QFETCH(QByteArray, certificate);
    QFETCH(QFile::Permissions, keyPermissions);
    QFETCH(QString, line);

    QVERIFY(startTls());
    // Puts a new key in place of gateway.key but leaves its certificate in second.crt, so each
    // case below chooses what gateway.crt holds.
    QVERIFY(makeServerPair("second", path("second.crt"), path("gateway.key")));
    // QFile::copy() does not write over a file that is there.
    QFile::remove(path("gateway.crt"));
    if (certificate.isEmpty()) {
        // Certificate and key belong together here, so the mode of the key is the one fault.
        QVERIFY(QFile::copy(path("second.crt"), path("gateway.crt")));
    } else if (certificate == "other") {
        // The certificate of a third pair beside the key of the second: both can be read, but they
        // do not match.
        QVERIFY(makeServerPair("third", path("gateway.crt"), path("third.key")));
    } else {
        QVERIFY(WriteFile(path("gateway.crt"), certificate));
    }
    // Set last, since makeServerPair() has given the key mode 0600.
    QVERIFY(QFile::setPermissions(path("gateway.key"), keyPermissions));
    hangUp();
    QVERIFY2(m_gateway->waitForLog(line.replace("{dir}", m_dir->path())),
             qPrintable(m_gateway->log()));

    QSslSocket next;
    QVERIFY(connectTls(next));
    // The files hold no part of the first pair any more, so this certificate can only come from
    // what the gateway kept.
    QCOMPARE(next.peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{"first"});
    QCOMPARE(askKept(next, "/healthz").status, 200);
}

// The same faults at start end the gateway before it opens anything, as every file of a
// secret does, and so does one of the pair without the other.
void TestGatewayTls::refusedAtStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    // Refused for the options alone; this message names no file.
    QTest::newRow("certificate alone")
        << QStringList{"--tls-cert", "gateway.crt"} << "telvor-gateway: --tls-cert needs --tls-key";
    QTest::newRow("key readable by others")
        << QStringList{"--tls-cert", "gateway.crt", "--tls-key", "open.key"}
        << "--tls-key {dir}/open.key: it is readable by others than its owner (mode 0644; chmod "
           "600 it)";
    QTest::newRow("no such certificate")
        << QStringList{"--tls-cert", "missing.crt", "--tls-key", "gateway.key"}
        << "--tls-cert {dir}/missing.crt: No such file or directory";
    QTest::newRow("certificate not PEM")
        << QStringList{"--tls-cert", "gateway.key", "--tls-key", "gateway.key"}
        << "--tls-cert {dir}/gateway.key: no PEM certificate chain in it";
    QTest::newRow("key not PEM") << QStringList{"--tls-cert", "gateway.crt", "--tls-key", "tokens"}
                                 << "--tls-key {dir}/tokens: no unencrypted PEM private key in it";
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-cert", "gateway.crt", "--tls-key", "ca.key"}
        << "--tls-key {dir}/ca.key is not the key of the certificate in --tls-cert "
           "{dir}/gateway.crt";
}

void TestGatewayTls::refusedAtStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    // A copy of the right key, so that only its mode, 0644, is wrong.
    QVERIFY(QFile::copy(path("gateway.key"), path("open.key")));
    QVERIFY(QFile::setPermissions(path("open.key"), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadGroup | QFile::ReadOther));
    QStringList inFolder;
    // Rows name files without their folder, which is known only at run time. Options start with a
    // dash and stay as they are.
    for (const QString &argument : arguments)
        inFolder.append(argument.startsWith(u'-') ? argument : path(argument));
    const QString wanted = line.replace("{dir}", m_dir->path());
    QCOMPARE(
        m_gateway->run(QStringList{"--module", "tcp://127.0.0.1:9"} + storeArguments() + inFolder),
        ExitUsage);
    QVERIFY2(m_gateway->log().contains(wanted), qPrintable(m_gateway->log()));
    // One line exactly: the refusal, with nothing logged before or after it.
    QCOMPARE(m_gateway->log().count(u'\n'), 1);
}

// Tokens and messages in clear off loopback are said so; over TLS there is nothing to say.
// 0.0.0.0 reaches nothing but loopback only in a network namespace of that alone.
void TestGatewayTls::warnsOfCleartextOffLoopback_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("warned");

    QTest::newRow("plain HTTP") << false << true;
    QTest::newRow("HTTPS") << true << false;
}

void TestGatewayTls::warnsOfCleartextOffLoopback()
{
    QFETCH(bool, tls);
    QFETCH(bool, warned);

    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    // The gateway would listen on every address of the machine, so the test runs only where all of
    // them are loopback.
    if (!std::all_of(addresses.begin(), addresses.end(),
                     [](const QHostAddress &address) { return address.isLoopback(); })) {
        QSKIP("an address other than loopback is up: run under scripts/loopback-only");
    }
    // Port 0 lets the system choose a free port.
    const QStringList listen{"--listen", "0.0.0.0:0"};
    QVERIFY(tls ? startTls(listen) : startWithSim({}, listen));
    // Counted without a wait, so the test relies on the warning being in the log once the start
    // has returned. With 1 expected, a warning given twice fails as well.
    QCOMPARE(m_gateway->countLog("warning: --listen 0.0.0.0 is no loopback address and there "
                                 "is no --tls-cert: tokens and messages cross the network "
                                 "unencrypted"),
             warned ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestGatewayTls)
#include "tst_gateway_tls.moc"

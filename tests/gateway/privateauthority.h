/*
 * Drives the openssl command line to make short-lived EC certificates, and hands out the results
 * as PEM paths and a TLS configuration. make() has to succeed first, because the path getters and
 * receiverTls() only name or read what it left in the temporary folder. Its commands go through
 * run(), which waits for openssl with the event loop turning and keeps the reason for a failure in
 * m_error. The folder goes when the object does, so the object must outlive whatever still has to
 * open the files.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// Two certificate authorities of the test's own, and a receiver's certificate for 127.0.0.1
// signed by the first, made with openssl in a folder of their own as an operator makes them.
class PrivateAuthority
{
public:
    // False when openssl is missing or fails; errorText() says why.
    bool make()
    {
        if (!m_dir.isValid()) {
            m_error = m_dir.errorString();
            return false;
        }
        // With -nodes the private keys are written unencrypted. Otherwise openssl would ask for a
        // passphrase, and receiverTls() passes none when it reads the key.
        const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes"};
        for (const QString name : {"ca", "other-ca"}) {
            if (!run(QStringList{"req", "-x509"} + key +
                     QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                                 "-subj", "/CN=" + name, "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign"})) {
                return false;
            }
        }
        QFile extensions(m_dir.filePath("receiver.ext"));
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write("subjectAltName=IP:127.0.0.1\n") < 0) {
            m_error = extensions.errorString();
            return false;
        }
        // Closing flushes the buffered line to disk; openssl opens the file by name in the last
        // command below.
        extensions.close();
        // The order counts: the second command signs the request that the first one writes, with
        // the key of "ca".
        return run(QStringList{"req"} + key +
                   QStringList{"-keyout", "receiver.key", "-out", "receiver.csr", "-subj",
                               "/CN=127.0.0.1"}) &&
               run({"x509", "-req", "-in", "receiver.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "2", "-extfile", "receiver.ext", "-out",
                    "receiver.pem"});
    }

    QString errorText() const { return m_error; }
    // PEM files: the authority that signed the receiver's certificate, and one that did not.
    QString authorityFile() const { return m_dir.filePath("ca.pem"); }
    QString otherAuthorityFile() const { return m_dir.filePath("other-ca.pem"); }

    // What a TLS server on 127.0.0.1 shows: the receiver's certificate and key.
    QSslConfiguration receiverTls() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // value(0) gives a null certificate when the file is missing or holds none, where indexing
        // an empty list would assert.
        tls.setLocalCertificate(QSslCertificate::fromPath(m_dir.filePath("receiver.pem")).value(0));
        QFile key(m_dir.filePath("receiver.key"));
        if (key.open(QIODevice::ReadOnly)) {
            tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
        }
        return tls;
    }

private:
    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_dir.path());
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!QTest::qWaitFor([&] { return openssl.state() == QProcess::NotRunning; }, 30000)) {
            openssl.kill();
            static_cast<void>(
                QTest::qWaitFor([&] { return openssl.state() == QProcess::NotRunning; }, 5000));
        }
        // UnknownError is what QProcess reports when nothing has gone wrong, so any other value is
        // a failure, such as openssl not being found.
        if (openssl.error() != QProcess::UnknownError ||
            openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
            m_error = QStringLiteral("openssl %1: %2 %3")
                          .arg(arguments.join(u' '), openssl.errorString(),
                               QString::fromLocal8Bit(openssl.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_error;
};

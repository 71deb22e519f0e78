#include "store/database.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Where --db says the store is, and the password read for it.
class TestStoreLocation : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void readsPassword_data();
    void readsPassword();
    void refusesPasswordOthersMayRead();
};

void TestStoreLocation::parses_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<bool>("postgresql");
    QTest::addColumn<QString>("text");
    QTest::newRow("a path") << "/var/lib/telvor/telvor.db" << false << "/var/lib/telvor/telvor.db";
    QTest::newRow("a relative path") << "data/telvor.db" << false << "data/telvor.db";
    QTest::newRow("sqlite:PATH") << "sqlite:/var/lib/telvor/telvor.db" << false
                                 << "/var/lib/telvor/telvor.db";
    QTest::newRow("a URL") << "postgresql://telvor@db.example:6543/sms" << true
                           << "postgresql://telvor@db.example:6543/sms";
    QTest::newRow("IPv6") << "postgresql://telvor@[::1]:5432/sms" << true
                          << "postgresql://telvor@[::1]:5432/sms";
    QTest::newRow("the port left out")
        << "postgresql://telvor@127.0.0.1/sms" << true << "postgresql://telvor@127.0.0.1:5432/sms";
}

void TestStoreLocation::parses()
{
    QFETCH(QString, db);
    QFETCH(bool, postgresql);
    QFETCH(QString, text);
    QString error;
    const std::optional<StoreLocation> where = ParseStoreLocation(db, &error);
    QVERIFY2(where, qPrintable(error));
    QCOMPARE(where->dialect == Sql::Dialect::Postgresql, postgresql);
    QCOMPARE(where->text(), text);
    QVERIFY(where->password.isEmpty());
}

void TestStoreLocation::refuses_data()
{
    QTest::addColumn<QString>("db");
    QTest::newRow("a password in the URL") << "postgresql://telvor:s3cret@127.0.0.1:5432/sms";
    QTest::newRow("no user") << "postgresql://127.0.0.1:5432/sms";
    QTest::newRow("no database") << "postgresql://telvor@127.0.0.1:5432/";
    QTest::newRow("a path past the database") << "postgresql://telvor@127.0.0.1/sms/x";
    QTest::newRow("a query") << "postgresql://telvor@127.0.0.1/sms?sslmode=disable";
    QTest::newRow("a bad port") << "postgresql://telvor@127.0.0.1:99999/sms";
    QTest::newRow("another scheme") << "postgres://telvor@127.0.0.1/sms";
}

// The error never repeats the URL, which may hold a password.
void TestStoreLocation::refuses()
{
    QFETCH(QString, db);
    QString error;
    QVERIFY(!ParseStoreLocation(db, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(u"s3cret"));
    QVERIFY(!error.contains(u"127.0.0.1"));
}

void TestStoreLocation::readsPassword_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("password");
    QTest::newRow("a line") << QByteArray("pa ss\n") << "pa ss";
    QTest::newRow("no line end") << QByteArray("pass") << "pass";
    QTest::newRow("CR LF, then more") << QByteArray("pass\r\nignored\n") << "pass";
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("an empty line") << QByteArray("\nx\n") << QString();
}

void TestStoreLocation::readsPassword()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QFile file(dir.filePath("password"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    StoreLocation where;
    QString error;
    QCOMPARE(ReadStorePassword(file.fileName(), &where, &error), !password.isEmpty());
    QCOMPARE(where.password, password);
    QCOMPARE(error.isEmpty(), !password.isEmpty());
    QVERIFY(!ReadStorePassword(dir.filePath("missing"), &where, &error));
}

// A password that others may read is no secret: refused, saying the file's mode.
void TestStoreLocation::refusesPasswordOthersMayRead()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("password"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("s3cret\n") == 7);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    StoreLocation where;
    QString error;
    QVERIFY(!ReadStorePassword(file.fileName(), &where, &error));
    QCOMPARE(error, "it is readable by others than its owner (mode 0644; chmod 600 it)");
    QVERIFY(where.password.isEmpty());
}

QTEST_GUILESS_MAIN(TestStoreLocation)
#include "tst_storelocation.moc"

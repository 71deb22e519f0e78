#include "gateway/api/tokens.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestTokens : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void missingFile();
    void authorization_data();
    void authorization();
};

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString WriteTokens(const QTemporaryDir &dir, const QByteArray &content,
                    QFileDevice::Permissions permissions)
{
    const QString path = dir.filePath(QStringLiteral("tokens"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    file.setPermissions(permissions);
    return path;
}

} // namespace

void TestTokens::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<QString>("problem"); // empty: loads

    QTest::newRow("owner only") << QByteArray("s3cret-one\n\n  s3cret-two  \n") << OwnerOnly
                                << QString();
    QTest::newRow("owner read only")
        << QByteArray("s3cret-one") << QFileDevice::Permissions(QFileDevice::ReadOwner)
        << QString();
    QTest::newRow("group may read")
        << QByteArray("s3cret-one\n") << (OwnerOnly | QFileDevice::ReadGroup)
        << "readable by others than its owner (mode 0640; chmod 600 it)";
    QTest::newRow("others may read")
        << QByteArray("s3cret-one\n") << (OwnerOnly | QFileDevice::ReadOther)
        << "readable by others";
    QTest::newRow("blank lines only") << QByteArray("\n  \n\n") << OwnerOnly << "holds no token";
    QTest::newRow("comments only")
        << QByteArray("# the callers' tokens\n  # none yet\n") << OwnerOnly << "holds no token";
}

void TestTokens::load()
{
    QFETCH(QByteArray, content);
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = WriteTokens(dir, content, permissions);
    QVERIFY(!path.isEmpty());

    QString error;
    const std::optional<TokenList> tokens = TokenList::load(path, &error);
    QCOMPARE(tokens.has_value(), problem.isEmpty());
    if (tokens) {
        QVERIFY(tokens->acceptsAuthorization("Bearer s3cret-one"));
        return;
    }
    QVERIFY2(error.contains(problem), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("s3cret")), qPrintable(error));
}

void TestTokens::missingFile()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!TokenList::load(dir.filePath(QStringLiteral("absent")), &error));
    QVERIFY2(error.contains(QStringLiteral("absent")), qPrintable(error));
}

void TestTokens::authorization_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("first token") << QByteArray("Bearer alpha-token") << true;
    QTest::newRow("second token") << QByteArray("Bearer b") << true;
    QTest::newRow("scheme in lower case") << QByteArray("bearer alpha-token") << true;
    QTest::newRow("blanks around") << QByteArray("  Bearer   alpha-token  ") << true;
    QTest::newRow("a prefix of a token") << QByteArray("Bearer alpha-toke") << false;
    QTest::newRow("a token and more") << QByteArray("Bearer alpha-tokens") << false;
    QTest::newRow("two tokens") << QByteArray("Bearer alpha-token b") << false;
    QTest::newRow("no scheme") << QByteArray("alpha-token") << false;
    QTest::newRow("another scheme") << QByteArray("Basic alpha-token") << false;
    QTest::newRow("scheme alone") << QByteArray("Bearer ") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("a comment line") << QByteArray("Bearer # callers") << false;
    QTest::newRow("a comment line without its mark") << QByteArray("Bearer callers") << false;
}

void TestTokens::authorization()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QString error;
    const std::optional<TokenList> tokens =
        TokenList::load(WriteTokens(dir, "# callers\nalpha-token\n\nb\n", OwnerOnly), &error);
    QVERIFY2(tokens, qPrintable(error));
    QCOMPARE(tokens->acceptsAuthorization(header), accepted);
}

QTEST_GUILESS_MAIN(TestTokens)
#include "tst_tokens.moc"

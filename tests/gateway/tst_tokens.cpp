/*
 * Tests how a file of access tokens is read and how an Authorization header is matched to a
 * client. One table writes files with chosen content and permissions and checks that they load or
 * that the error says why not. Another gives content straight to the parser, without a file, and
 * compares names and tokens in order. The last loads one fixed file and asks it about many
 * headers. The tests share no state: those that need a directory make a temporary one, which is
 * removed when the test function ends.
 */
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
    void names_data();
    void names();
    void missingFile();
    void authorization_data();
    void authorization();
};

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Returns an empty path when the file can't be opened or is written short. The file lasts only as
// long as the caller's directory, so that must outlive every use of the path.
QString WriteTokens(const QTemporaryDir &dir, const QByteArray &content,
                    QFileDevice::Permissions permissions)
{
    const QString path = dir.filePath(QStringLiteral("tokens"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    // Set after the writing, as a mode without write permission could otherwise get in the way of
    // opening the file. The QFile closes on return, which flushes the content before anyone loads
    // it.
    file.setPermissions(permissions);
    return path;
}

} // namespace

void TestTokens::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<QString>("problem"); // empty: loads

    // Every row that loads must hold s3cret-one, the token load() asks for.
    QTest::newRow("owner only") << QByteArray("s3cret-one\n\n  s3cret-two  \n") << OwnerOnly
                                << QString();
    // The cast turns the single flag into the column's type; QtTest wants the types to match
    // exactly.
    QTest::newRow("owner read only")
        << QByteArray("s3cret-one") << QFileDevice::Permissions(QFileDevice::ReadOwner)
        << QString();
    // 0600 for the owner plus 0040 for the group's read bit gives the 0640 in the message.
    QTest::newRow("group may read")
        << QByteArray("s3cret-one\n") << (OwnerOnly | QFileDevice::ReadGroup)
        << "readable by others than its owner (mode 0640; chmod 600 it)";
    QTest::newRow("others may read")
        << QByteArray("s3cret-one\n") << (OwnerOnly | QFileDevice::ReadOther)
        << "readable by others";
    QTest::newRow("blank lines only") << QByteArray("\n  \n\n") << OwnerOnly << "holds no token";
    QTest::newRow("comments only")
        << QByteArray("# the callers' tokens\n  # none yet\n") << OwnerOnly << "holds no token";
    QTest::newRow("a name twice") << QByteArray("ops s3cret-one\n# spare\nops s3cret-two\n")
                                  << OwnerOnly << "line 3 has the name of line 1";
    QTest::newRow("a token twice") << QByteArray("ops s3cret-one\nbilling s3cret-one\n")
                                   << OwnerOnly << "line 2 has the token of line 1";
    QTest::newRow("a bare token twice") << QByteArray("s3cret-one\n\ns3cret-one\n") << OwnerOnly
                                        << "line 3 has the token of line 1";
    QTest::newRow("a name that a bare token takes") << QByteArray("s3cret-one\nline-1 s3cret-two\n")
                                                    << OwnerOnly << "line 2 has the name of line 1";
    QTest::newRow("a name with another character")
        << QByteArray("s3cret-one\nops/night s3cret-two\n") << OwnerOnly
        << "line 2: the name is not 1 to 64 letters";
    // One letter over the limit; names_data() has the 64 that still pass.
    QTest::newRow("a name too long") << QByteArray(QByteArray(65, 'n') + " s3cret-one\n")
                                     << OwnerOnly << "line 1: the name is not 1 to 64 letters";
    QTest::newRow("three words") << QByteArray("ops s3cret one\n") << OwnerOnly
                                 << "line 1 is neither TOKEN nor NAME TOKEN";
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
    // Past this check, a list that did not load means the row has a problem text to look for.
    QCOMPARE(tokens.has_value(), problem.isEmpty());
    if (tokens) {
        QVERIFY(tokens->clientOf("Bearer s3cret-one"));
        return;
    }
    QVERIFY2(error.contains(problem), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // The error must name the file but never quote a token. The tokens in the table all begin with
    // "s3cret", so this one search covers every row, also the one whose line could not be split.
    QVERIFY2(!error.contains(QStringLiteral("s3cret")), qPrintable(error));
}

// A bare token goes by its line, so that a log can tell callers apart before they are named.
void TestTokens::names_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("tokens");
    QTest::newRow("bare tokens") << QByteArray("# callers\nalpha\n\n  beta  \n")
                                 << QStringList{"line-2", "line-4"}
                                 << QList<QByteArray>{"alpha", "beta"};
    // A tab or several spaces may part name and token, and the carriage return is not taken into
    // the token. "#" starts a comment only at the start of a line, so "#gamma" as a second word is
    // a token.
    QTest::newRow("named and bare") << QByteArray("ops\talpha\r\nbeta\nbilling.v2   #gamma\n")
                                    << QStringList{"ops", "line-2", "billing.v2"}
                                    << QList<QByteArray>{"alpha", "beta", "#gamma"};
    QTest::newRow("the longest name")
        << QByteArray(QByteArray(64, 'n') + " alpha") << QStringList{QString(64, u'n')}
        << QList<QByteArray>{"alpha"};
}

void TestTokens::names()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, tokens);
    const auto parsed = ParseTokensFile(content);
    const auto *read = std::get_if<QList<NamedToken>>(&parsed);
    // std::get throws if the variant holds the other type, so the problem is fetched only when
    // there is no list.
    QVERIFY2(read, read ? "" : qPrintable(std::get<TokensFileProblem>(parsed).text()));
    QStringList readNames;
    QList<QByteArray> readTokens;
    for (const NamedToken &token : *read) {
        readNames.append(token.name);
        readTokens.append(token.token);
    }
    QCOMPARE(readNames, names);
    QCOMPARE(readTokens, tokens);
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
    QTest::addColumn<QString>("client"); // empty: refused
    QTest::newRow("first token") << QByteArray("Bearer alpha-token") << "line-2";
    QTest::newRow("second token") << QByteArray("Bearer b") << "ops";
    QTest::newRow("third token") << QByteArray("Bearer c") << "line-5";
    QTest::newRow("scheme in lower case") << QByteArray("bearer alpha-token") << "line-2";
    QTest::newRow("blanks around") << QByteArray("  Bearer   alpha-token  ") << "line-2";
    // This row and the next ask for a match of the whole token, neither a part of it nor more than
    // it.
    QTest::newRow("a prefix of a token") << QByteArray("Bearer alpha-toke") << QString();
    QTest::newRow("a token and more") << QByteArray("Bearer alpha-tokens") << QString();
    QTest::newRow("two tokens") << QByteArray("Bearer alpha-token b") << QString();
    // "ops b" is a whole line of the file, yet the header may carry only the token; the name is no
    // credential.
    QTest::newRow("a name and its token") << QByteArray("Bearer ops b") << QString();
    QTest::newRow("a name") << QByteArray("Bearer ops") << QString();
    QTest::newRow("no scheme") << QByteArray("alpha-token") << QString();
    QTest::newRow("another scheme") << QByteArray("Basic alpha-token") << QString();
    QTest::newRow("scheme alone") << QByteArray("Bearer ") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("a comment line") << QByteArray("Bearer # callers") << QString();
    QTest::newRow("a comment line without its mark") << QByteArray("Bearer callers") << QString();
}

void TestTokens::authorization()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, client);
    QTemporaryDir dir;
    QString error;
    const std::optional<TokenList> tokens = TokenList::load(
        WriteTokens(dir, "# callers\nalpha-token\n\nops b\nc\n", OwnerOnly), &error);
    QVERIFY2(tokens, qPrintable(error));
    // A refused header gives no client, which becomes the empty string that the table uses for
    // refusal.
    QCOMPARE(tokens->clientOf(header).value_or(QString()), client);
}

QTEST_GUILESS_MAIN(TestTokens)
#include "tst_tokens.moc"

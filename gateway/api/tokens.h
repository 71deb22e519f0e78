#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// One line of a tokens file: "NAME TOKEN", or a TOKEN alone, named after its line ("line-3").
// The name is what logs and messages show of the caller; the token never leaves the file.
struct NamedToken
{
    QString name;
    QByteArray token;
};

// Why a tokens file is refused, by the number of the line (from 1) that is at fault.
struct TokensFileProblem
{
    enum class Kind { BadName, TooManyFields, DuplicateName, DuplicateToken, NoToken };
    Kind kind = Kind::NoToken;
    int line = 0;
    // The line that first had the name or token a duplicate repeats.
    int earlierLine = 0;
    // The sentence, naming the line, never the token.
    QString text() const;
};

// The lines of a tokens file: blanks around a line and blank lines ignored, a line that starts
// with "#" a comment. A name is 1 to 64 letters, digits, ".", "_" or "-"; a token holds no
// blank. Two lines with the same name or the same token refuse the file, as does one holding
// no token at all.
std::variant<QList<NamedToken>, TokensFileProblem> ParseTokensFile(QByteArrayView bytes);

// The bearer tokens a caller may present, read from a file that only its owner can read.
// A token is never written to a log or an error text.
class TokenList
{
public:
    // Refuses a file that its group or others can read, and one ParseTokensFile refuses.
    static std::optional<TokenList> load(const QString &path, QString *error);

    // The name of the token an Authorization header value ("Bearer TOKEN") presents, nullopt
    // for none; the comparison takes the same time whichever token, or how much of one,
    // matches.
    std::optional<QString> clientOf(QByteArrayView authorizationHeaderValue) const;

private:
    explicit TokenList(const QList<NamedToken> &tokens);
    QList<QByteArray> m_digests; // SHA-256 of each token, so comparing hides its length too
    QStringList m_names;         // of the token of the same index
};

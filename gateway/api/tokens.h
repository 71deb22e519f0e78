#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The bearer tokens a caller may present, read from a file that only its owner can read.
// A token is never written to a log or an error text.
class TokenList
{
public:
    // One token a line, surrounding blanks and blank lines ignored. Refuses a file that its
    // group or others can read, and a file with no token.
    static std::optional<TokenList> load(const QString &path, QString *error);

    // Whether an Authorization header value ("Bearer TOKEN") names one of the tokens; the
    // comparison takes the same time whichever token, or how much of one, matches.
    bool acceptsAuthorization(QByteArrayView authorizationHeaderValue) const;

private:
    explicit TokenList(QList<QByteArray> digests);
    QList<QByteArray> m_digests; // SHA-256 of each token, so comparing hides its length too
};

/*
 * Reads a tokens file into client names and token digests, and finds the client an Authorization
 * header speaks for. TokenList::load() has the open file checked by SecretFileProblem() and its
 * bytes read by ParseTokensFile(), which stops at the first line at fault. The constructor then
 * keeps each token's digest and name at the same index. clientOf() hashes the token presented and
 * compares digests only.
 */
#include "gateway/api/tokens.h"

#include "base/secretfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

// The result is 32 bytes whatever the length of the token, so SameDigest() can go by the size of
// one side.
QByteArray Digest(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Equal digests, looking at every byte whatever the first difference.
bool SameDigest(const QByteArray &a, const QByteArray &b)
{
    // Gathers every differing bit and is looked at only after the loop, so the loop never ends
    // early.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool IsValidClientName(const QByteArray &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    // Latin-1 turns each byte into one character, so a byte beyond ASCII reaches the pattern and
    // fails it.
    return valid.match(QString::fromLatin1(name)).hasMatch();
}

} // namespace

QString TokensFileProblem::text() const
{
    switch (kind) {
    case Kind::BadName:
        return QStringLiteral("line %1: the name is not 1 to 64 letters, digits, \".\", \"_\" "
                              "or \"-\"")
            .arg(line);
    case Kind::TooManyFields:
        return QStringLiteral("line %1 is neither TOKEN nor NAME TOKEN").arg(line);
    case Kind::DuplicateName:
        return QStringLiteral("line %1 has the name of line %2").arg(line).arg(earlierLine);
    case Kind::DuplicateToken:
        return QStringLiteral("line %1 has the token of line %2").arg(line).arg(earlierLine);
    // The one kind that concerns no line, so its sentence below has no number.
    case Kind::NoToken:
        break;
    }
    return QStringLiteral("it holds no token");
}

std::variant<QList<NamedToken>, TokensFileProblem> ParseTokensFile(QByteArrayView bytes)
{
    using Kind = TokensFileProblem::Kind;
    QList<NamedToken> tokens;
    // Lines are counted from 1, so the 0 that value() gives for an unknown key means "not seen
    // yet".
    QHash<QString, int> nameLines;
    QHash<QByteArray, int> tokenLines;
    const QList<QByteArray> lines = bytes.toByteArray().split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int line = int(index + 1);
        // Trims the line and turns each run of blanks into one space: a tab may part name and
        // token, the "\r" of a CRLF ending goes, and the split below yields no empty field.
        const QByteArray text = lines[index].simplified();
        // A line that starts with "#" is a comment, never a token.
        if (text.isEmpty() || text.startsWith('#'))
            continue;
        const QList<QByteArray> fields = text.split(' ');
        if (fields.size() > 2)
            return TokensFileProblem{Kind::TooManyFields, line, 0};
        const bool named = fields.size() == 2;
        if (named && !IsValidClientName(fields[0]))
            return TokensFileProblem{Kind::BadName, line, 0};
        const QString name =
            named ? QString::fromLatin1(fields[0]) : QStringLiteral("line-%1").arg(line);
        if (const int earlier = nameLines.value(name); earlier != 0)
            return TokensFileProblem{Kind::DuplicateName, line, earlier};
        // The last field is the token in both forms of the line.
        if (const int earlier = tokenLines.value(fields.last()); earlier != 0)
            return TokensFileProblem{Kind::DuplicateToken, line, earlier};
        nameLines.insert(name, line);
        tokenLines.insert(fields.last(), line);
        tokens.append({name, fields.last()});
    }
    if (tokens.isEmpty())
        return TokensFileProblem{};
    return tokens;
}

TokenList::TokenList(const QList<NamedToken> &tokens)
{
    for (const NamedToken &token : tokens) {
        m_digests.append(Digest(token.token));
        m_names.append(token.name);
    }
}

// error must not be null; it is written only when nullopt is returned.
std::optional<TokenList> TokenList::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the tokens file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Checks the file already opened, not its path, so the file judged is the one read below.
    if (const QString problem = SecretFileProblem(file); !problem.isEmpty()) {
        *error = QStringLiteral("the tokens file %1 is %2").arg(path, problem);
        return std::nullopt;
    }
    const auto parsed = ParseTokensFile(file.readAll());
    if (const auto *problem = std::get_if<TokensFileProblem>(&parsed)) {
        *error = QStringLiteral("the tokens file %1: %2").arg(path, problem->text());
        return std::nullopt;
    }
    return TokenList(std::get<QList<NamedToken>>(parsed));
}

std::optional<QString> TokenList::clientOf(QByteArrayView authorizationHeaderValue) const
{
    const QByteArrayView value = authorizationHeaderValue.trimmed();
    // With its space. A value no longer than this holds no token, and "bearer abc" passes as well,
    // since the case of the scheme does not count.
    const QByteArrayView scheme = "Bearer ";
    if (value.size() <= scheme.size() ||
        value.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray presented = Digest(value.sliced(scheme.size()).trimmed());
    // Every digest is compared and the match is picked by a mask, not a branch; the tokens
    // differ, so at most one matches.
    qsizetype matched = -1;
    for (qsizetype i = 0; i < m_digests.size(); ++i) {
        // -1, all bits set, when the digests are equal, otherwise 0. With a match at index 2, the
        // next line takes 2 there and keeps the earlier value at every other index.
        const qsizetype mask = -qsizetype(SameDigest(presented, m_digests[i]));
        matched = (i & mask) | (matched & ~mask);
    }
    // Still -1 when no digest matched.
    if (matched < 0)
        return std::nullopt;
    return m_names[matched];
}

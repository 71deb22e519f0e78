#include "gateway/api/tokens.h"

#include "base/secretfile.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

QByteArray Digest(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Equal digests, looking at every byte whatever the first difference.
bool SameDigest(const QByteArray &a, const QByteArray &b)
{
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

TokenList::TokenList(QList<QByteArray> digests) : m_digests(std::move(digests)) {}

std::optional<TokenList> TokenList::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the tokens file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (const QString problem = SecretFileProblem(file); !problem.isEmpty()) {
        *error = QStringLiteral("the tokens file %1 is %2").arg(path, problem);
        return std::nullopt;
    }
    QList<QByteArray> digests;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray token = line.trimmed();
        // A line that starts with "#" is a comment, never a token.
        if (!token.isEmpty() && !token.startsWith('#'))
            digests.append(Digest(token));
    }
    if (digests.isEmpty()) {
        *error = QStringLiteral("the tokens file %1 holds no token").arg(path);
        return std::nullopt;
    }
    return TokenList(std::move(digests));
}

bool TokenList::acceptsAuthorization(QByteArrayView authorizationHeaderValue) const
{
    const QByteArrayView value = authorizationHeaderValue.trimmed();
    const QByteArrayView scheme = "Bearer ";
    if (value.size() <= scheme.size() ||
        value.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return false;
    const QByteArray presented = Digest(value.sliced(scheme.size()).trimmed());
    bool accepted = false;
    for (const QByteArray &digest : m_digests)
        accepted |= SameDigest(presented, digest);
    return accepted;
}

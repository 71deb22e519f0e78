/*
 * Loads a PEM certificate chain and its private key through GnuTLS and keeps them for as long as
 * the pair lives. load() reads both files, imports them into a Material and compares their public
 * keys; only then does the constructor take the subject and expiry from the first certificate. A
 * failed step writes its reason to error and returns null, and Material's destructor releases what
 * was imported so far. The accessors lend pointers into Material, so a caller has to hold the pair
 * while using them.
 */
#include "gateway/http/tlspair.h"

#include "base/secretfile.h"

#include <QFile>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <optional>

namespace {

// A server's certificate and the intermediates after it; a longer list is no server's.
constexpr unsigned int MostChainLength = 16;

// Borrows the bytes without copying, so the array must outlive the datum. The const_cast is there
// only because the library's struct has no const pointer; the imports here just read.
gnutls_datum_t Datum(const QByteArray &bytes)
{
    return {reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData())),
            unsigned(bytes.size())};
}

QString LibraryText(int code)
{
    return QString::fromUtf8(gnutls_strerror(code));
}

// A public key as DER, empty when it cannot be written.
QByteArray PublicKeyBytes(gnutls_pubkey_t key)
{
    gnutls_datum_t der{};
    if (gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &der) < 0)
        return {};
    // A deep copy, because the library allocated der.data and it is freed on the next line.
    const QByteArray bytes(reinterpret_cast<const char *>(der.data), qsizetype(der.size));
    gnutls_free(der.data);
    return bytes;
}

// Derives the public key from the private one and compares both as DER. An empty result counts as
// no match, otherwise two failed exports would compare equal.
bool KeyFitsCertificate(gnutls_privkey_t key, gnutls_pubkey_t certificateKey)
{
    gnutls_pubkey_t own = nullptr;
    gnutls_pubkey_init(&own);
    const bool derived = gnutls_pubkey_import_privkey(own, key, 0, 0) >= 0;
    const QByteArray bytes = derived ? PublicKeyBytes(own) : QByteArray();
    gnutls_pubkey_deinit(own);
    return !bytes.isEmpty() && bytes == PublicKeyBytes(certificateKey);
}

// The file's contents, or nothing with the line that says why in error.
std::optional<QByteArray> ReadPemFile(const QString &option, const QString &path, bool secret,
                                      QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 %2: %3").arg(option, path, file.errorString());
        return std::nullopt;
    }
    // Any text from SecretFileProblem refuses the file and ends the sentence "it is ..."; the
    // certificate, being public, skips this check.
    if (const QString problem = secret ? SecretFileProblem(file) : QString(); !problem.isEmpty()) {
        *error = QStringLiteral("%1 %2: it is %3").arg(option, path, problem);
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

// Owns the library's objects. The destructor releases the first chainLength entries, so that count
// must never cover one that was not imported.
struct TlsPair::Material
{
    std::array<gnutls_pcert_st, MostChainLength> chain{};
    unsigned int chainLength = 0;
    gnutls_privkey_t key = nullptr;

    ~Material()
    {
        for (unsigned int i = 0; i < chainLength; ++i)
            gnutls_pcert_deinit(&chain[i]);
        if (key != nullptr)
            gnutls_privkey_deinit(key);
    }
};

std::shared_ptr<TlsPair> TlsPair::load(const QString &certificateFile, const QString &keyFile,
                                       QString *error)
{
    const QString certOption = QStringLiteral("--tls-cert");
    const QString keyOption = QStringLiteral("--tls-key");
    const std::optional<QByteArray> certPem =
        ReadPemFile(certOption, certificateFile, false, error);
    // The key file is not opened when the certificate failed, so error keeps the first reason and
    // one test of keyPem covers both.
    const std::optional<QByteArray> keyPem =
        certPem ? ReadPemFile(keyOption, keyFile, true, error) : std::nullopt;
    if (!keyPem)
        return nullptr;
    auto material = std::make_unique<Material>();
    // Goes in as the room in the array and comes out as the number imported: a server certificate
    // with two intermediates turns 16 into 3.
    material->chainLength = MostChainLength;
    const gnutls_datum_t certData = Datum(*certPem);
    if (const int code = gnutls_pcert_list_import_x509_raw(
            material->chain.data(), &material->chainLength, &certData, GNUTLS_X509_FMT_PEM, 0);
        code < 0) {
        // Nothing was imported, and a count left at 16 would have the destructor release empty
        // entries.
        material->chainLength = 0;
        *error = QStringLiteral("%1 %2: no PEM certificate chain in it (%3)")
                     .arg(certOption, certificateFile, LibraryText(code));
        return nullptr;
    }
    // Created inside material, so the early returns below release it too.
    gnutls_privkey_init(&material->key);
    const gnutls_datum_t keyData = Datum(*keyPem);
    if (const int code = gnutls_privkey_import_x509_raw(material->key, &keyData,
                                                        GNUTLS_X509_FMT_PEM, nullptr, 0);
        code < 0) {
        *error = QStringLiteral("%1 %2: no unencrypted PEM private key in it (%3)")
                     .arg(keyOption, keyFile, LibraryText(code));
        return nullptr;
    }
    // Only the first certificate is compared: a file that lists an intermediate first is refused
    // even if the key's own certificate follows.
    if (!KeyFitsCertificate(material->key, material->chain[0].pubkey)) {
        *error = QStringLiteral("%1 %2 is not the key of the certificate in %3 %4")
                     .arg(keyOption, keyFile, certOption, certificateFile);
        return nullptr;
    }
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<TlsPair>(new TlsPair(std::move(material)));
}

TlsPair::TlsPair(std::unique_ptr<Material> material) : m_material(std::move(material))
{
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_x509_crt_init(&certificate);
    // The entry holds DER even though the file was PEM. If this parse fails the pair still loads,
    // with an empty subject and an invalid expiry date.
    if (gnutls_x509_crt_import(certificate, &m_material->chain[0].cert, GNUTLS_X509_FMT_DER) >= 0) {
        gnutls_datum_t name{};
        if (gnutls_x509_crt_get_dn3(certificate, &name, 0) >= 0) {
            m_subject =
                QString::fromUtf8(reinterpret_cast<const char *>(name.data), qsizetype(name.size));
            gnutls_free(name.data);
        }
        m_expires = QDateTime::fromSecsSinceEpoch(gnutls_x509_crt_get_expiration_time(certificate),
                                                  Qt::UTC);
    }
    gnutls_x509_crt_deinit(certificate);
}

TlsPair::~TlsPair() = default;

gnutls_pcert_st *TlsPair::chain() const
{
    return m_material->chain.data();
}

unsigned int TlsPair::chainLength() const
{
    return m_material->chainLength;
}

gnutls_privkey_st *TlsPair::key() const
{
    return m_material->key;
}

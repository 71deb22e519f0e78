#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

struct gnutls_pcert_st;
struct gnutls_privkey_st;

// A server certificate (with the chain its PEM file lists after it) and its private key, read
// from their files and known to belong together. The TLS library keeps no copy: what a
// handshake is handed must live as long as the connection it was handed to.
class TlsPair
{
public:
    // nullptr with one line in error naming the file and what is wrong with it: unreadable, a
    // key file others may read, no PEM certificate or key in it, or a key of another
    // certificate.
    static std::shared_ptr<TlsPair> load(const QString &certificateFile, const QString &keyFile,
                                         QString *error);
    ~TlsPair();
    TlsPair(const TlsPair &) = delete;
    TlsPair &operator=(const TlsPair &) = delete;

    gnutls_pcert_st *chain() const;
    unsigned int chainLength() const;
    gnutls_privkey_st *key() const;
    // The server certificate's, for the log.
    QString subject() const { return m_subject; }
    QDateTime expires() const { return m_expires; }

    // The pair that replaced this one. A connection that started while this one was served
    // holds it, and so every pair served since: any of them may be what its handshake got.
    std::shared_ptr<TlsPair> successor;

private:
    struct Material;
    explicit TlsPair(std::unique_ptr<Material> material);

    std::unique_ptr<Material> m_material;
    QString m_subject;
    QDateTime m_expires;
};

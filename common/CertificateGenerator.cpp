/*
 * Makes a self-signed ECDSA certificate and writes it, with its private key, as PEM files.
 * generate makes the key. makeCertificate fills in and signs the certificate through the small
 * set-up helpers. Both are encoded into memory BIOs before any file is written, and the key file
 * is written first. Each OpenSSL object is held in a unique_ptr with its matching free function,
 * so every early return releases whatever was made so far.
 */
#include "common/CertificateGenerator.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {
// P-256: its signatures, one per TLS handshake, cost a small fraction of an
// RSA-2048 signature.
constexpr char kCurve[] = "P-256";
// Ten years of 365 days, without leap days, is 315,360,000 seconds, which still fits in a 32-bit
// long.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;
// 127 random bits keep the serial positive and below 2^127. BN_RAND_TOP_ANY lets the top bit be
// zero, so the serial may come out shorter.
constexpr int kSerialBits = 127;

// Lets unique_ptr call an OpenSSL free function; the function is a template argument, so the
// deleter holds no state.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The certificate is passed as both issuer and subject because it signs itself, and no config
// database is used. X509_add_ext keeps its own copy, so the local extension is freed on return.
bool addExtension(X509 *cert, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setRandomSerial(X509 *cert)
{
    BigNum serial(BN_new());
    return serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
           && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool setSubject(X509 *cert, const QByteArray &commonName)
{
    X509_NAME *name = X509_get_subject_name(cert);
    const auto add = [name](const char *field, const QByteArray &value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char *>(value.constData()),
                                          -1, -1, 0)
               == 1;
    };
    // The subject name is then copied as the issuer name, which makes the certificate self-issued.
    return add("O", "Pylo") && add("CN", commonName) && X509_set_issuer_name(cert, name) == 1;
}

Cert makeCertificate(EVP_PKEY *key)
{
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    const QByteArray host = CertificateGenerator::hostDnsName().toLatin1();
    QByteArray altNames = "DNS:localhost,IP:127.0.0.1";
    if (!host.isEmpty())
        altNames += ",DNS:" + host;
    // Version value 2 means X.509 v3, which the extensions need. The chain stops at the first step
    // that fails, and signing comes last so that it covers every field set before it.
    const bool ok = X509_set_version(cert.get(), 2) == 1 && setRandomSerial(cert.get())
                    && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0)
                    && X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds)
                    && X509_set_pubkey(cert.get(), key) == 1
                    && setSubject(cert.get(), host.isEmpty() ? QByteArray("localhost") : host)
                    && addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE")
                    && addExtension(cert.get(), NID_key_usage,
                                    "critical,digitalSignature,keyEncipherment")
                    && addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
                    && addExtension(cert.get(), NID_subject_alt_name, altNames)
                    && X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    // The memory BIO holds no terminator, so the returned size is what bounds the copy.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

bool writeNewFile(const QString &fileName, const QByteArray &content, QFile::Permissions mode)
{
    QFile file(fileName);
    // NewOnly makes the open fail when the file already exists, so nothing is overwritten; the
    // mode applies to the file this open creates.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode))
        return false;
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    // A short write or a failed flush removes the partial file, so callers see either a whole file
    // or none.
    if (!written)
        QFile::remove(fileName);
    return written;
}

bool fail(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
    return false;
}
}

QString CertificateGenerator::hostDnsName()
{
    static const QRegularExpression dnsName(
        QStringLiteral("\\A[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9][A-Za-z0-9-]{0,62})*\\z"));
    const QString host = QSysInfo::machineHostName();
    // localhost in any case is refused, because it is already in every certificate's name list;
    // 253 characters is the longest DNS name.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host.size() > 253)
        return QString();
    // Each label has 1 to 63 letters, digits or hyphens and starts with a letter or digit. For
    // example, build-01.lan matches, while my_host and host. do not.
    return dnsName.match(host).hasMatch() ? host : QString();
}

bool CertificateGenerator::generate(const QString &certFile, const QString &keyFile,
                                    QString *errorText)
{
    if (QFile::exists(certFile) || QFile::exists(keyFile))
        return fail(errorText, QStringLiteral("certificate or key file exists already"));
    PKey key(EVP_EC_gen(kCurve));
    if (!key)
        return fail(errorText, QStringLiteral("cannot generate the P-256 key"));
    Cert cert = makeCertificate(key.get());
    if (!cert)
        return fail(errorText, QStringLiteral("cannot build the certificate"));
    Bio keyPem(BIO_new(BIO_s_mem()));
    Bio certPem(BIO_new(BIO_s_mem()));
    if (!keyPem || !certPem
        || PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
               != 1
        || PEM_write_bio_X509(certPem.get(), cert.get()) != 1)
        return fail(errorText, QStringLiteral("cannot encode the key pair"));
    // If the certificate cannot be written after the key, the key file is removed, so no lone key
    // stays behind.
    if (!writeNewFile(keyFile, bioBytes(keyPem.get()), QFile::ReadOwner | QFile::WriteOwner))
        return fail(errorText, QStringLiteral("cannot write ") + keyFile);
    const QFile::Permissions certMode =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!writeNewFile(certFile, bioBytes(certPem.get()), certMode)) {
        QFile::remove(keyFile);
        return fail(errorText, QStringLiteral("cannot write ") + certFile);
    }
    return true;
}

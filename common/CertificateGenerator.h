#pragma once

#include <QString>

// Makes a fresh TLS key pair for one installation: an ECDSA P-256 key and a
// self-signed SHA-256 certificate whose subject alternative names cover
// localhost, 127.0.0.1 and the host name. Nothing private is shipped; every
// installation that finds no key pair to copy makes its own.
class CertificateGenerator
{
public:
    // Writes the certificate (PEM) and the unencrypted PKCS#8 key (PEM, mode
    // 0600). Refuses to replace an existing file; on failure neither file is
    // left behind and errorText tells why.
    static bool generate(const QString &certFile, const QString &keyFile,
                         QString *errorText = nullptr);

    // The DNS name added beside localhost, or an empty text when the host
    // name is no plain DNS name.
    static QString hostDnsName();
};

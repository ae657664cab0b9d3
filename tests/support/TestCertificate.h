#pragma once

#include <QString>

// A throw-away self-signed TLS certificate for localhost and 127.0.0.1,
// generated with the openssl command into a folder of the caller's.
class TestCertificate
{
public:
    // Writes <dir>/<baseName>.cert and <dir>/<baseName>.key. Returns false
    // (with errorText() set) when openssl fails.
    bool generate(const QString &dir, const QString &baseName = QStringLiteral("my"));

    QString certFile() const { return m_certFile; }
    QString keyFile() const { return m_keyFile; }
    QString errorText() const { return m_error; }

private:
    QString m_certFile;
    QString m_keyFile;
    QString m_error;
};

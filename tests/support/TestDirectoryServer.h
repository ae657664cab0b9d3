#pragma once

#include "tests/support/ChildProcess.h"

#include <QByteArray>
#include <QString>

// A throw-away LDAP directory for a test: Debian's slapd on a free loopback
// port, with a small schema of its own (objectGUID, sAMAccountName,
// memberOf and the user and group classes, users may carry their DN as
// distinguishedName), the entries of an LDIF text,
// and, when asked for, TLS through StartTLS with a certificate for
// 127.0.0.1 issued by a certificate authority made for the test.
class TestDirectoryServer
{
public:
    static constexpr const char *kSuffix = "dc=example,dc=test";

    ~TestDirectoryServer();

    // The slapd program, or an empty text when it is not installed.
    static QString slapdProgram();
    // Makes a certificate authority (<dir>/<name>.crt and .key).
    static bool makeAuthority(const QString &dir, const QString &name, QString *error);

    // Builds the directory in `dir` and starts slapd; false with
    // errorText() set when something failed.
    bool start(const QString &dir, const QByteArray &ldif, bool tls);
    void stop();

    // StartTLS port, and the port that speaks TLS from the start.
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    // The authority that issued the server certificate.
    QString caFile() const { return m_caFile; }
    QString errorText() const { return m_error; }

private:
    bool _makeServerCertificate();
    bool _writeConfiguration(bool tls);
    bool _run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray());

    QString m_dir;
    QString m_caFile;
    QString m_error;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    ChildProcess m_slapd;
};

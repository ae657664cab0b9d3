/*
 * Creates a self-signed certificate and an unencrypted key with a single openssl req call, writing
 * both into the caller's folder.
 */
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QProcess>

bool TestCertificate::generate(const QString &dir, const QString &baseName)
{
    // The output paths are set before openssl runs, so certFile() and keyFile() return them even
    // after a failure.
    QDir().mkpath(dir);
    m_certFile = QDir(dir).filePath(baseName + QStringLiteral(".cert"));
    m_keyFile = QDir(dir).filePath(baseName + QStringLiteral(".key"));

    QProcess openssl;
    // Merged channels let readAll() capture openssl's error messages; when openssl printed
    // nothing, as when it could not be started, the QProcess error text is used instead.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key is EC P-256 and the certificate is valid for two days.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), m_keyFile, QStringLiteral("-out"), m_certFile});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(openssl.readAll());
        if (m_error.isEmpty())
            m_error = openssl.errorString();
        return false;
    }
    return true;
}

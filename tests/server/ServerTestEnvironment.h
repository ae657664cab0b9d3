/*
 * Sets up a temporary program folder, points the process-wide ConfigHandler at it, generates a
 * throw-away certificate, picks a free port and writes the port, key, certificate and loopback
 * host into the listener config before any server starts. A client trusting that certificate is
 * created last, so send and sendRaw need a prepare that got past the certificate step. send turns
 * a DataStorage path plus Basic credentials into a request, and sendRaw delivers any request to
 * the chosen port. The curl global init in prepare is paired with the cleanup in the destructor.
 */
#pragma once

#include "common/ConfigHandler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QSettings>

#include <memory>

// A throw-away public folder whose ini points the server's listener at a
// free loopback port and a throw-away certificate, and a client that
// trusts that certificate.
class ServerTestEnvironment
{
public:
    bool prepare()
    {
        // Each step returns false at once on failure, so later steps never run on a half-made
        // environment.
        if (!m_env.isValid() || !QDir().mkpath(m_env.root() + "/program"))
            return false;
        // The program folder and scope are set before any value is written, so the writes below go
        // into the throw-away config rather than a real one.
        ConfigHandler::setProgramFolder(m_env.root() + "/program");
        ConfigHandler::setLocalScope(false);
        if (!m_certificate.generate(m_env.root()))
            return false;
        m_port = ChildProcess::freePort();
        ConfigHandler *config = ConfigHandler::instance();
        config->setValue(ConfigHandlerKey::port, QString::number(m_port));
        config->setValue(ConfigHandlerKey::sslKeyFile, m_certificate.keyFile());
        config->setValue(ConfigHandlerKey::sslCertFile, m_certificate.certFile());
        setListenerValue("host", "127.0.0.1");
        m_client = std::make_unique<HttpsTest::Client>(m_certificate.certFile());
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }

    ~ServerTestEnvironment() { curl_global_cleanup(); }

    // Opens the listener group, writes one key and syncs straight away, so that the value is on
    // disk before the server reads its settings.
    static void setListenerValue(const QString &key, const QString &value)
    {
        const auto settings = ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener);
        settings->setValue(key, value);
        ConfigHandler::syncSettings(*settings);
    }

    // A full header line, e.g. "admin:apw" gives "Authorization: Basic YWRtaW46YXB3".
    static QByteArray basic(const QByteArray &userAndPassword)
    {
        return "Authorization: Basic " + userAndPassword.toBase64();
    }

    // A request to a DataStorage path with Basic credentials (none when empty).
    HttpsTest::ClientReply send(const QByteArray &method, const QByteArray &pathAndQuery,
                                const QByteArray &userAndPassword = "user:secret",
                                QList<QByteArray> headers = {}, const QByteArray &body = QByteArray())
    {
        HttpsTest::ClientRequest request;
        request.method = method;
        // E.g. "DiffData?Action=Reset" becomes "/Quenta/v1/DataStorage/DiffData?Action=Reset".
        request.target = "/Quenta/v1/DataStorage/" + pathAndQuery;
        // Empty credentials send no Authorization header at all; when none are passed,
        // "user:secret" is used.
        if (!userAndPassword.isEmpty())
            headers.append(basic(userAndPassword));
        request.headers = headers;
        request.body = body;
        return sendRaw(request);
    }

    HttpsTest::ClientReply sendRaw(const HttpsTest::ClientRequest &request)
    {
        return m_client->send(m_port, request);
    }

    quint16 port() const { return m_port; }
    const TestCertificate &certificate() const { return m_certificate; }
    QString root() const { return m_env.root(); }

private:
    TempEnvironment m_env;
    TestCertificate m_certificate;
    quint16 m_port = 0;
    std::unique_ptr<HttpsTest::Client> m_client;
};

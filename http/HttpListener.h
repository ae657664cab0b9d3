#pragma once

#include "http/HttpListenerSettings.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

struct MHD_Daemon;
class HttpRequest;
class HttpRequestHandler;
class HttpResponse;

// The HTTPS server: listens from construction on and hands every request to
// the request handler on a thread of its own connection. TLS 1.2 or later
// only; without a loadable key and certificate it does not listen at all.
class HttpListener : public QObject
{
    Q_OBJECT

public:
    // The handler is not owned and must outlive the listener.
    HttpListener(const HttpListenerSettings &settings, HttpRequestHandler *handler,
                 QObject *parent = nullptr);
    // Stops listening and waits for the requests being served.
    ~HttpListener() override;

    bool isListening() const { return m_daemon != nullptr; }
    // The port listened on (the chosen one for port 0); 0 when not listening.
    quint16 port() const;
    // Stops listening and waits for the requests being served.
    void close();

private:
    friend struct HttpListenerCallbacks;

    bool _listen(QString &error);
    bool _readTlsFiles(QString &error);
    void _serve(HttpRequest &request, HttpResponse &response) const;
    void _log(const QString &message);

    const HttpListenerSettings m_settings;
    HttpRequestHandler *const m_handler;
    QByteArray m_key;
    QByteArray m_cert;
    MHD_Daemon *m_daemon = nullptr;
    QMutex m_logMutex;
    QString m_lastLibraryMessage;
};

#pragma once

#include "http/HttpListenerSettings.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>

struct MHD_Connection;
struct MHD_Daemon;
class HttpConnectionWatch;
class HttpRequest;
class HttpRequestHandler;
class HttpResponse;

// The HTTPS server: listens from construction on. A few event threads (about
// one per core) do all socket and TLS work for every connection; a complete
// request goes to a pool of `maxThreads` worker threads, its connection
// suspended until the handler's reply is ready (a request the handler
// answers at once is served on the event thread). Before a worker takes a
// request the handler admits it, and may keep it waiting with its connection
// suspended or answer it itself. Idle, slow and waiting connections thus hold
// no worker. Connections are limited in total, per peer address,
// and in the time their request header and body may take. TLS 1.2 (AEAD
// suites only) or later, with session tickets so that a returning client
// skips the certificate exchange (their key lives in memory and is new at
// every start); without a loadable key and certificate it does not listen
// at all.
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
    // Where clients reach it: "https://<host>:<port>/", the host 0.0.0.0
    // when it listens on every interface; empty when not listening.
    QString url() const;
    // Stops listening and waits for the requests being served.
    void close();

private:
    friend struct HttpListenerCallbacks;
    class Exchange;

    bool _listen(QString &error);
    bool _readTlsFiles(QString &error);
    bool _dispatch(MHD_Connection *connection, Exchange *exchange);
    void _work(MHD_Connection *connection, Exchange *exchange);
    void _serve(HttpRequest &request, HttpResponse &response) const;
    void _log(const QString &message);

    const HttpListenerSettings m_settings;
    HttpRequestHandler *const m_handler;
    QByteArray m_key;
    QByteArray m_cert;
    // Encrypts the TLS session tickets that let clients resume a session.
    QByteArray m_ticketKey;
    MHD_Daemon *m_daemon = nullptr;
    QThreadPool m_workers;
    std::unique_ptr<HttpConnectionWatch> m_watch;
    // Set while closing: no new request goes to a worker.
    QMutex m_dispatchMutex;
    bool m_closing = false;

    QMutex m_logMutex;
    // The library's messages while the listener starts: the last one of a
    // start that fails is its reason, which the failure's line names.
    bool m_starting = false;
    QStringList m_startMessages;
};

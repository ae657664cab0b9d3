#include "http/HttpListener.h"

#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpRequestReader.h"
#include "http/HttpResponse.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <exception>

#include <microhttpd.h>

namespace {
// GnuTLS priorities: its usual choice of ciphers, protocol versions below
// TLS 1.2 switched off.
constexpr char tlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

void freeBody(void *body)
{
    delete static_cast<QByteArray *>(body);
}

// The library sends the reply's own body and frees it once sent.
MHD_Result queueReply(MHD_Connection *connection, HttpResponse &reply)
{
    auto *body = new QByteArray(reply.takeBody());
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(body->size()), body->data(), &freeBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    for (const auto &header : reply.headers()) {
        if (MHD_add_response_header(response, header.first.constData(),
                                    header.second.constData()) != MHD_YES)
            qWarning() << "HttpListener: reply header refused:" << header.first;
    }
    const MHD_Result result = MHD_queue_response(connection, unsigned(reply.status()), response);
    if (result != MHD_YES)
        qWarning() << "HttpListener: the library refused the reply, status" << reply.status();
    MHD_destroy_response(response);
    return result;
}

MHD_Result queueStatus(MHD_Connection *connection, int status)
{
    HttpResponse reply;
    reply.setStatus(status);
    return queueReply(connection, reply);
}
}

// The library's callbacks. None lets an exception out into the library.
struct HttpListenerCallbacks
{
    static MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url,
                               const char *method, const char *, const char *uploadData,
                               size_t *uploadDataSize, void **requestState) noexcept
    {
        auto *listener = static_cast<HttpListener *>(cls);
        try {
            auto *reader = static_cast<HttpRequestReader *>(*requestState);
            if (!reader) {
                reader = new HttpRequestReader(listener->m_settings.maxRequestSize,
                                               listener->m_settings.maxMultiPartSize);
                *requestState = reader;
                const int status = reader->begin(connection, method, url);
                return status ? queueStatus(connection, status) : MHD_YES;
            }
            if (*uploadDataSize > 0) {
                const bool wanted = reader->feed(uploadData, *uploadDataSize);
                *uploadDataSize = 0;
                // A body of unannounced length that passed its limit is read
                // no further. The library sends a reply queued mid-body only
                // once it has read the whole body, which a client may never
                // end: the connection is dropped instead (MHD_NO).
                return wanted ? MHD_YES : MHD_NO;
            }
            const int status = reader->finish();
            if (status)
                return queueStatus(connection, status);
            HttpResponse response;
            listener->_serve(reader->request(), response);
            return queueReply(connection, response);
        } catch (...) {
            return MHD_NO;
        }
    }

    // Runs on the request's own thread, so the request's objects (upload
    // files included) go away on the thread that made them.
    static void onCompleted(void *, MHD_Connection *, void **requestState,
                            MHD_RequestTerminationCode) noexcept
    {
        delete static_cast<HttpRequestReader *>(*requestState);
        *requestState = nullptr;
    }

    static void onLibraryMessage(void *cls, const char *format, va_list arguments) noexcept
    {
        try {
            char text[512];
            std::vsnprintf(text, sizeof text, format, arguments);
            static_cast<HttpListener *>(cls)->_log(QString::fromLocal8Bit(text).trimmed());
        } catch (...) {
        }
    }
};

HttpListener::HttpListener(const HttpListenerSettings &settings, HttpRequestHandler *handler,
                           QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_handler(handler)
{
    QString error;
    if (!_listen(error)) {
        qWarning("HttpListener: Cannot bind on port %i: %s", m_settings.port, qPrintable(error));
        close();
    }
}

HttpListener::~HttpListener()
{
    close();
}

quint16 HttpListener::port() const
{
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

void HttpListener::close()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    m_key.fill('\0');
    m_key.clear();
    m_cert.clear();
}

bool HttpListener::_listen(QString &error)
{
    if (m_settings.port < 0 || m_settings.port > 65535) {
        error = QStringLiteral("no valid port");
        return false;
    }
    if (!m_handler) {
        error = QStringLiteral("no request handler");
        return false;
    }
    if (!_readTlsFiles(error))
        return false;

    unsigned int flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD
                         | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_TLS | MHD_USE_ERROR_LOG;
    sockaddr_in address4 {};
    sockaddr_in6 address6 {};
    const sockaddr *address = nullptr;
    if (!m_settings.host.isEmpty()) {
        const QHostAddress host(m_settings.host);
        if (host.protocol() == QAbstractSocket::IPv4Protocol) {
            address4.sin_family = AF_INET;
            address4.sin_port = htons(quint16(m_settings.port));
            address4.sin_addr.s_addr = htonl(host.toIPv4Address());
            address = reinterpret_cast<const sockaddr *>(&address4);
        } else if (host.protocol() == QAbstractSocket::IPv6Protocol) {
            address6.sin6_family = AF_INET6;
            address6.sin6_port = htons(quint16(m_settings.port));
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            memcpy(address6.sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
            address = reinterpret_cast<const sockaddr *>(&address6);
            flags |= MHD_USE_IPv6;
        } else {
            error = QStringLiteral("host \"%1\" is no IP address").arg(m_settings.host);
            return false;
        }
    }

    const unsigned int timeoutSeconds = unsigned((qint64(m_settings.readTimeout) + 999) / 1000);
    m_daemon = MHD_start_daemon(
        flags, quint16(m_settings.port), nullptr, nullptr, &HttpListenerCallbacks::onAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &HttpListenerCallbacks::onLibraryMessage, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpListenerCallbacks::onCompleted, this,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(m_settings.maxThreads),
        MHD_OPTION_CONNECTION_TIMEOUT, timeoutSeconds,
        MHD_OPTION_HTTPS_MEM_KEY, m_key.constData(),
        MHD_OPTION_HTTPS_MEM_CERT, m_cert.constData(),
        MHD_OPTION_HTTPS_PRIORITIES, tlsPriorities,
        // Without a host the option list ends here and the library binds to
        // every IPv4 interface.
        address ? MHD_OPTION_SOCK_ADDR : MHD_OPTION_END, address,
        MHD_OPTION_END);
    if (!m_daemon) {
        QMutexLocker lock(&m_logMutex);
        error = m_lastLibraryMessage.isEmpty() ? QStringLiteral("the server did not start")
                                               : m_lastLibraryMessage;
        return false;
    }
    return true;
}

bool HttpListener::_readTlsFiles(QString &error)
{
    const auto read = [&error](const QString &name, const char *what, QByteArray &out) {
        QFile file(name);
        if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the TLS %1 file \"%2\"")
                        .arg(QLatin1String(what), name);
            return false;
        }
        out = file.readAll();
        if (out.isEmpty()) {
            error = QStringLiteral("the TLS %1 file \"%2\" is empty")
                        .arg(QLatin1String(what), name);
            return false;
        }
        return true;
    };
    return read(m_settings.sslKeyFile, "key", m_key)
           && read(m_settings.sslCertFile, "certificate", m_cert);
}

void HttpListener::_serve(HttpRequest &request, HttpResponse &response) const
{
    try {
        m_handler->service(request, response);
        return;
    } catch (const std::exception &exception) {
        qWarning() << "HttpListener: request handler failed:" << exception.what();
    } catch (...) {
        qWarning() << "HttpListener: request handler failed";
    }
    response = HttpResponse();
    response.setStatus(500);
}

void HttpListener::_log(const QString &message)
{
    qDebug().noquote() << "HttpListener:" << message;
    QMutexLocker lock(&m_logMutex);
    m_lastLibraryMessage = message;
}

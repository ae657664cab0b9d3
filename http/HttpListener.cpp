#include "http/HttpListener.h"

#include "http/ConnectionLog.h"
#include "http/HttpConnectionWatch.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpRequestReader.h"
#include "http/HttpResponse.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <gnutls/gnutls.h>
#include <microhttpd.h>

namespace {
// GnuTLS priorities: TLS 1.3 and 1.2 only; for TLS 1.2 only the AEAD suites
// (no CBC, no SHA-1 record MAC). TLS 1.3 suites are all AEAD.
constexpr char tlsPriorities[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM"
    ":+CHACHA20-POLY1305:+AES-256-CCM:+AES-128-CCM:-MAC-ALL:+AEAD";

// Sockets besides the connections: listening sockets, the event threads'
// own descriptors, the database, log and upload files.
constexpr rlim_t spareFiles = 256;
constexpr int maxEventThreads = 8;
// How much of a streamed body the library asks for at a time.
constexpr size_t streamedBlockSize = 64 * 1024;

int eventThreadCount()
{
    return std::clamp(QThread::idealThreadCount(), 1, maxEventThreads);
}

// Raises the process's open-file limit as far as allowed for `connections`
// and returns how many connections fit under it.
int fitOpenFileLimit(int connections)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return connections;
    const rlim_t wanted = rlim_t(connections) + spareFiles;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= wanted)
        return connections;
    const int fitting = limit.rlim_cur > spareFiles ? int(limit.rlim_cur - spareFiles) : 1;
    qWarning("HttpListener: the open-file limit allows %d connections, not %d", fitting,
             connections);
    return fitting;
}

// The connection's client has closed its side (or the socket failed): no
// reply could reach it any more.
bool clientHasGone(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return false;
    pollfd socket {info->connect_fd, POLLRDHUP, 0};
    return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The messages the library writes for a connection that ends before it
// sent a request, in or before its TLS handshake: port scans, readiness
// probes, clients that distrust the certificate, idle connections let go.
bool isUnansweredConnectionMessage(const QString &message)
{
    return message.contains(QLatin1String("handshake"), Qt::CaseInsensitive)
           || message.contains(QLatin1String("disconnected when reading request"));
}

// Probes and connection tests end their connections before a request by
// the dozen: nothing an administrator reading the log for trouble should
// meet, so their lines have a category of their own.
void writeLibraryMessage(const QString &message)
{
    if (isUnansweredConnectionMessage(message))
        qCDebug(lcConnection).noquote() << "HttpListener:" << message;
    else
        qDebug().noquote() << "HttpListener:" << message;
}

// A fresh session ticket key, made by the TLS library; empty on failure.
QByteArray makeTicketKey()
{
    gnutls_datum_t key {};
    if (gnutls_session_ticket_key_generate(&key) != GNUTLS_E_SUCCESS)
        return QByteArray();
    QByteArray copy(reinterpret_cast<const char *>(key.data), int(key.size));
    gnutls_memset(key.data, 0, key.size);
    gnutls_free(key.data);
    return copy;
}

// Lets the connection's client resume its TLS session on a later connection
// without a new certificate exchange. Set before the handshake.
void enableSessionTickets(MHD_Connection *connection, const QByteArray &ticketKey)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (!info || !info->tls_session || ticketKey.isEmpty())
        return;
    // The library copies the key into the session.
    gnutls_datum_t key {reinterpret_cast<unsigned char *>(const_cast<char *>(ticketKey.constData())),
                        unsigned(ticketKey.size())};
    if (gnutls_session_ticket_enable_server(static_cast<gnutls_session_t>(info->tls_session), &key)
        != GNUTLS_E_SUCCESS)
        qDebug() << "HttpListener: session tickets could not be enabled for a connection";
}

void freeBody(void *body)
{
    delete static_cast<QByteArray *>(body);
}

// A streamed body on its way out: the source and the rest of its last piece.
struct StreamedBody
{
    std::unique_ptr<HttpBodySource> source;
    QByteArray piece;
    qsizetype sent = 0;
};

// The library's reader of a streamed body, called on the connection's event
// thread whenever the socket can take more.
ssize_t readStreamedBody(void *cls, uint64_t, char *buffer, size_t max) noexcept
{
    auto *body = static_cast<StreamedBody *>(cls);
    try {
        while (body->sent >= body->piece.size()) {
            body->sent = 0;
            switch (body->source->next(body->piece)) {
            case HttpBodySource::Step::Piece:
                continue;
            case HttpBodySource::Step::End:
                body->piece.clear();
                return MHD_CONTENT_READER_END_OF_STREAM;
            case HttpBodySource::Step::Failed:
                qWarning() << "HttpListener: a streamed reply failed; its connection is cut";
                body->piece.clear();
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
        }
        const size_t count = std::min(max, size_t(body->piece.size() - body->sent));
        memcpy(buffer, body->piece.constData() + body->sent, count);
        body->sent += qsizetype(count);
        return ssize_t(count);
    } catch (...) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

void freeStreamedBody(void *cls) noexcept
{
    delete static_cast<StreamedBody *>(cls);
}

// The library sends the reply's own body and frees it once sent; a streamed
// body it asks for piece by piece.
MHD_Response *createResponse(HttpResponse &reply)
{
    if (reply.hasBodySource()) {
        auto *body = new StreamedBody{reply.takeBodySource(), QByteArray(), 0};
        MHD_Response *response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, streamedBlockSize, &readStreamedBody, body, &freeStreamedBody);
        if (!response)
            delete body;
        return response;
    }
    auto *body = new QByteArray(reply.takeBody());
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(body->size()), body->data(), &freeBody, body);
    if (!response)
        delete body;
    return response;
}

MHD_Result queueReply(MHD_Connection *connection, HttpResponse &reply)
{
    MHD_Response *response = createResponse(reply);
    if (!response)
        return MHD_NO;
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

// A request refused before it reached a handler ends its connection: what
// the client sends next may be the rest of the refused request.
MHD_Result queueRefusal(MHD_Connection *connection, int status)
{
    HttpResponse reply;
    reply.setStatus(status);
    reply.setHeader("Connection", "close");
    return queueReply(connection, reply);
}
}

// One request on its way through the listener: read on an event thread,
// perhaps held there until its handler admits it, handled on a worker, its
// reply queued on an event thread again.
class HttpListener::Exchange
{
public:
    enum class Stage { Reading, Waiting, Working, Replied, Dropped };

    Exchange(qint64 maxRequestSize, qint64 maxMultiPartSize)
        : reader(maxRequestSize, maxMultiPartSize)
    {
    }

    HttpRequestReader reader;
    HttpResponse response;
    Stage stage = Stage::Reading;
    // The handler was asked to admit it, so it hears of its end.
    bool askedAdmission = false;
};

// The library's callbacks. None lets an exception out into the library.
struct HttpListenerCallbacks
{
    using Exchange = HttpListener::Exchange;

    static MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url,
                               const char *method, const char *, const char *uploadData,
                               size_t *uploadDataSize, void **requestState) noexcept
    {
        auto *listener = static_cast<HttpListener *>(cls);
        try {
            auto *exchange = static_cast<Exchange *>(*requestState);
            if (!exchange) {
                exchange = new Exchange(listener->m_settings.maxRequestSize,
                                        listener->m_settings.maxMultiPartSize);
                *requestState = exchange;
                listener->m_watch->headerReceived(connection);
                const int status = exchange->reader.begin(connection, method, url);
                return status ? queueRefusal(connection, status) : MHD_YES;
            }
            switch (exchange->stage) {
            case Exchange::Stage::Reading:
                return onBody(listener, connection, exchange, uploadData, uploadDataSize);
            case Exchange::Stage::Waiting:
                return admit(listener, connection, exchange);
            case Exchange::Stage::Replied:
                return queueReply(connection, exchange->response);
            case Exchange::Stage::Working:
                return MHD_YES;
            case Exchange::Stage::Dropped:
                break;
            }
            return MHD_NO;
        } catch (...) {
            return MHD_NO;
        }
    }

    static MHD_Result onBody(HttpListener *listener, MHD_Connection *connection,
                             Exchange *exchange, const char *uploadData, size_t *uploadDataSize)
    {
        if (*uploadDataSize > 0) {
            const bool wanted = exchange->reader.feed(uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            // The library sends a reply queued mid-body only once it has
            // read the whole body: a body far past its limit ends the
            // connection instead (MHD_NO).
            return wanted ? MHD_YES : MHD_NO;
        }
        listener->m_watch->bodyReceived(connection);
        const int status = exchange->reader.finish();
        if (status)
            return queueRefusal(connection, status);
        if (listener->m_handler->answersAtOnce(exchange->reader.request()))
            return answerAtOnce(listener, connection, exchange);
        return admit(listener, connection, exchange);
    }

    // Asks the handler whether a complete request goes to a worker now.
    static MHD_Result admit(HttpListener *listener, MHD_Connection *connection,
                            Exchange *exchange)
    {
        {
            QMutexLocker lock(&listener->m_dispatchMutex);
            if (listener->m_closing)
                return queueRefusal(connection, 503);
        }
        exchange->askedAdmission = true;
        HttpConnectionWatch *watch = listener->m_watch.get();
        const HttpAdmission admission =
            listener->m_handler->admit(exchange->reader.request(), exchange->response,
                                       [watch, connection] { watch->wake(connection); });
        switch (admission.decision()) {
        case HttpAdmission::Decision::Proceed:
            break;
        case HttpAdmission::Decision::Answered:
            exchange->stage = Exchange::Stage::Replied;
            if (admission.at() <= HttpConnectionWatch::Clock::now())
                return queueReply(connection, exchange->response);
            break;
        case HttpAdmission::Decision::Wait:
            exchange->stage = Exchange::Stage::Waiting;
            break;
        }
        if (admission.decision() != HttpAdmission::Decision::Proceed) {
            // Resumed, the request is asked again or its reply is sent.
            MHD_suspend_connection(connection);
            watch->resumeAt(connection, admission.at());
            return MHD_YES;
        }
        return listener->_dispatch(connection, exchange) ? MHD_YES
                                                         : queueRefusal(connection, 503);
    }

    // Served here on the event thread: handing a request that waits on
    // nothing to a worker would cost more than serving it.
    static MHD_Result answerAtOnce(HttpListener *listener, MHD_Connection *connection,
                                   Exchange *exchange)
    {
        listener->_serve(exchange->reader.request(), exchange->response);
        exchange->stage = Exchange::Stage::Replied;
        return queueReply(connection, exchange->response);
    }

    // Runs on an event thread; the request's objects (upload files
    // included) go away on the thread that made them.
    static void onCompleted(void *cls, MHD_Connection *connection, void **requestState,
                            MHD_RequestTerminationCode) noexcept
    {
        auto *listener = static_cast<HttpListener *>(cls);
        auto *exchange = static_cast<Exchange *>(*requestState);
        if (exchange && exchange->askedAdmission) {
            try {
                listener->m_handler->requestEnded(exchange->reader.request());
            } catch (...) {
            }
        }
        delete exchange;
        *requestState = nullptr;
        listener->m_watch->requestEnded(connection);
    }

    static void onConnection(void *cls, MHD_Connection *connection, void **,
                             MHD_ConnectionNotificationCode code) noexcept
    {
        try {
            HttpConnectionWatch &watch = *static_cast<HttpListener *>(cls)->m_watch;
            if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
                watch.closed(connection);
                return;
            }
            enableSessionTickets(connection, static_cast<HttpListener *>(cls)->m_ticketKey);
            const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                watch.opened(connection, info->connect_fd);
        } catch (...) {
        }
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
    m_workers.setMaxThreadCount(std::max(1, m_settings.maxThreads));
    // Workers stay: each keeps its database connection.
    m_workers.setExpiryTimeout(-1);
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

QString HttpListener::url() const
{
    if (!m_daemon)
        return QString();
    const QString host = m_settings.host.isEmpty() ? QStringLiteral("0.0.0.0") : m_settings.host;
    return QStringLiteral("https://%1:%2/").arg(host).arg(port());
}

void HttpListener::close()
{
    if (m_daemon) {
        {
            QMutexLocker lock(&m_dispatchMutex);
            m_closing = true;
        }
        m_workers.waitForDone();
        // Requests waiting for admission are refused now; the library needs
        // every connection resumed before it stops.
        m_watch->stop();
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    m_watch.reset();
    m_key.fill('\0');
    m_key.clear();
    m_ticketKey.fill('\0');
    m_ticketKey.clear();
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
    // In memory only and new at every start; the TLS library derives the
    // keys it rotates from it.
    m_ticketKey = makeTicketKey();
    if (m_ticketKey.isEmpty())
        qWarning() << "HttpListener: no session ticket key; every connection makes a full handshake";

    // poll(), not epoll: in epoll mode the library (0.9.75) leaves a
    // connection marked readable while its TLS handshake waits for the
    // client, and the event thread spins on it until the client answers;
    // that tripled the processor time of every new connection.
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL
                         | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TLS | MHD_USE_ERROR_LOG;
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

    using std::chrono::milliseconds;
    m_watch = std::make_unique<HttpConnectionWatch>(milliseconds(m_settings.headerTimeout),
                                                    milliseconds(m_settings.readTimeout),
                                                    milliseconds(m_settings.bodyTimeout));
    const int eventThreads = eventThreadCount();
    // Every event thread takes an equal share of the connections.
    const int connections =
        std::max(fitOpenFileLimit(m_settings.maxConnections), eventThreads);
    const unsigned int timeoutSeconds = unsigned((qint64(m_settings.readTimeout) + 999) / 1000);
    {
        QMutexLocker lock(&m_logMutex);
        m_starting = true;
    }
    m_daemon = MHD_start_daemon(
        flags, quint16(m_settings.port), nullptr, nullptr, &HttpListenerCallbacks::onAccess, this,
        MHD_OPTION_EXTERNAL_LOGGER, &HttpListenerCallbacks::onLibraryMessage, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpListenerCallbacks::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpListenerCallbacks::onConnection, this,
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(eventThreads),
        MHD_OPTION_CONNECTION_LIMIT, unsigned(connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(std::max(1, m_settings.maxConnectionsPerPeer)),
        MHD_OPTION_CONNECTION_TIMEOUT, timeoutSeconds,
        MHD_OPTION_HTTPS_MEM_KEY, m_key.constData(),
        MHD_OPTION_HTTPS_MEM_CERT, m_cert.constData(),
        MHD_OPTION_HTTPS_PRIORITIES, tlsPriorities,
        // Without a host the option list ends here and the library binds to
        // every IPv4 interface.
        address ? MHD_OPTION_SOCK_ADDR : MHD_OPTION_END, address,
        MHD_OPTION_END);
    QMutexLocker lock(&m_logMutex);
    m_starting = false;
    QStringList messages = std::exchange(m_startMessages, {});
    if (!m_daemon)
        error =
            messages.isEmpty() ? QStringLiteral("the server did not start") : messages.takeLast();
    for (const QString &message : std::as_const(messages))
        writeLibraryMessage(message);
    if (!m_daemon)
        return false;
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

bool HttpListener::_dispatch(MHD_Connection *connection, Exchange *exchange)
{
    QMutexLocker lock(&m_dispatchMutex);
    if (m_closing)
        return false;
    exchange->stage = Exchange::Stage::Working;
    // Suspended first: the worker may resume it before this call returns.
    MHD_suspend_connection(connection);
    m_workers.start([this, connection, exchange] { _work(connection, exchange); });
    return true;
}

void HttpListener::_work(MHD_Connection *connection, Exchange *exchange)
{
    if (clientHasGone(connection)) {
        // Its place in the storage queue goes to a client still waiting.
        qDebug() << "HttpListener: the client left before its request was handled";
        exchange->stage = Exchange::Stage::Dropped;
        MHD_resume_connection(connection);
        return;
    }
    _serve(exchange->reader.request(), exchange->response);
    exchange->stage = Exchange::Stage::Replied;
    MHD_resume_connection(connection);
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
    QMutexLocker lock(&m_logMutex);
    if (m_starting) {
        m_startMessages.append(message);
        return;
    }
    writeLibraryMessage(message);
}

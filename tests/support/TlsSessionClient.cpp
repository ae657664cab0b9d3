/*
 * Opens plain loopback TCP connections and runs one HTTPS GET over each with OpenSSL, pinned to a
 * single TLS version. get() offers the session saved by the last successful exchange. _exchange()
 * records whether the server reused that session and replaces it with the new one.
 */
#include "tests/support/TlsSessionClient.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int connectTo(quint16 port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    // A server that never answers fails the test instead of hanging it.
    timeval timeout {10, 0};
    // The receive timeout also ends the read loop in _exchange() when a server keeps the
    // connection open.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}
}

TlsSessionClient::TlsSessionClient(int version)
    : m_context(SSL_CTX_new(TLS_client_method()))
{
    if (!m_context)
        return;
    // Setting the same minimum and maximum means only the chosen version is offered.
    SSL_CTX_set_min_proto_version(m_context, version);
    SSL_CTX_set_max_proto_version(m_context, version);
}

TlsSessionClient::~TlsSessionClient()
{
    SSL_SESSION_free(m_session);
    SSL_CTX_free(m_context);
}

bool TlsSessionClient::get(quint16 port)
{
    m_resumed = false;
    if (!m_context)
        return false;
    const int socket = connectTo(port);
    if (socket < 0)
        return false;
    SSL *ssl = SSL_new(m_context);
    bool done = false;
    if (ssl && SSL_set_fd(ssl, socket) == 1 && (!m_session || SSL_set_session(ssl, m_session) == 1))
        done = _exchange(ssl);
    SSL_free(ssl);
    ::close(socket);
    return done;
}

bool TlsSessionClient::_exchange(SSL *ssl)
{
    if (SSL_connect(ssl) != 1)
        return false;
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, request.constData(), int(request.size())) != int(request.size()))
        return false;
    char buffer[4096];
    // Reading to the end of the stream takes in the TLS 1.3 tickets sent after the handshake
    // before the session is saved.
    while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
    }
    m_resumed = SSL_session_reused(ssl) == 1;
    SSL_SESSION_free(m_session);
    // get1 takes a reference, which the destructor or the next exchange releases.
    m_session = SSL_get1_session(ssl);
    SSL_shutdown(ssl);
    return true;
}

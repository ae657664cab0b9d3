#pragma once

#include <QtGlobal>

#include <openssl/ssl.h>

// A TLS client that keeps the session a server gave it and offers it on its
// next connection, and says whether the server resumed it. One GET of "/"
// per connection, read to the end (a TLS 1.3 server sends its session
// tickets after the handshake).
class TlsSessionClient
{
public:
    // `version`: TLS1_2_VERSION or TLS1_3_VERSION, the only one offered.
    explicit TlsSessionClient(int version);
    ~TlsSessionClient();
    TlsSessionClient(const TlsSessionClient &) = delete;
    TlsSessionClient &operator=(const TlsSessionClient &) = delete;

    // False when the connection or the handshake failed.
    bool get(quint16 port);
    bool resumed() const { return m_resumed; }
    bool hasSession() const { return m_session != nullptr; }

private:
    bool _exchange(SSL *ssl);

    SSL_CTX *m_context = nullptr;
    SSL_SESSION *m_session = nullptr;
    bool m_resumed = false;
};

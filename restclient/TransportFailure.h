#pragma once

// Why a request got no HTTP answer, as far as the transport can tell.
enum class TransportFailure {
    None = 0,             // an HTTP answer came (or the request was never sent)
    NotListening,         // the host refused the connection: nothing listens on the port
    Unreachable,          // no route, unknown host name, or no answer in time
    CertificateRejected,  // the peer's certificate is not the one trusted (or not for that host)
    Other,                // a TLS or protocol failure of another kind
};

// libcurl's result of a transfer and the system's error number of its last
// connection attempt, as a failure.
TransportFailure transportFailureOf(int curlResult, long osErrno);

/*
 * Maps a libcurl result code, together with the OS error of the last connection attempt, onto the
 * coarse TransportFailure kinds.
 */
#include "restclient/TransportFailure.h"

#include <curl/curl.h>

#include <cerrno>

TransportFailure transportFailureOf(int curlResult, long osErrno)
{
    switch (curlResult) {
    case CURLE_OK:
        return TransportFailure::None;
    case CURLE_COULDNT_CONNECT:
        // A refused connection means the host answered but nothing listens; any other connect
        // failure counts as unreachable.
        return osErrno == ECONNREFUSED ? TransportFailure::NotListening : TransportFailure::Unreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::Unreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return TransportFailure::CertificateRejected;
    default:
        return TransportFailure::Other;
    }
}

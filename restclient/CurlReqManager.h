#pragma once

#include "restclient/CurlDataReader.h"
#include "restclient/CurlReq.h"

#include <QList>
#include <QString>

#include <memory>

class CurlWrap;

// The process-wide facade of the HTTP transport. Its first construction
// starts the transport thread and creates the libcurl multi handle. Every
// method runs on the main thread.
class CurlReqManager
{
public:
    enum Method { MethodPut = 0, MethodGet = 1, MethodPost = 2, MethodDelete = 3 };

    CurlReqManager();

    // A new, unstarted reply for the request, or nullptr (invalid URL,
    // refused header line, no easy handle). The reader is the body of PUT
    // and POST; the transfer owns it.
    CurlWrap *createReply(int method, const CurlReq &request,
                          std::unique_ptr<CurlDataReader> reader = nullptr);
    CurlWrap *put(const CurlReq &request, std::unique_ptr<CurlDataReader> reader);
    CurlWrap *get(const CurlReq &request);
    CurlWrap *post(const CurlReq &request, std::unique_ptr<CurlDataReader> reader);
    CurlWrap *deleteResource(const CurlReq &request);

    void start(const QList<CurlWrap *> &replies);
    void start(CurlWrap *reply);
    void abort(CurlWrap *reply);
    void restartTimeout(CurlWrap *reply);

    // The certificate file the service's certificate is verified against
    // (its own certificate, or the authority that issued it). Empty: the
    // system's authorities.
    static void setCaFile(const QString &path);
    static QString caFile();

    // Ends the transport in order: running transfers finish as aborted,
    // every handle is closed and the thread ends. A later construction
    // starts a new transport.
    static void shutdown();

private:
    void _post(const QList<CurlWrap *> &replies, quint8 code);
};

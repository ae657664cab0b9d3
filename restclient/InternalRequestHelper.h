#pragma once

#include "model/DataSetItem.h"
#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulRequest.h"

#include <QByteArray>
#include <QSet>

class RESTfulTracker;
class _RESTfulAccessValidateDelegate;

// The request core of the small DataStorage handles (ManageHandler,
// LoginInfoHandler, UserDataHandler, DiffDataPollHandler): one request that
// is reused for every send, its tracker, the validation that keeps one
// request per command code in flight, and the reading of the answers (bodies
// up to DataStorageCommand::kMaxReplyBytes; a larger one is an error). Every
// answer, refusal and failure to send reaches the result callback once, on
// the thread that sent the request.
class InternalRequestHelper
{
public:
    // (context, command code, access kind, method, storage error code, body
    // or null). The body is passed for LoginInfo, Manage and UserData answers
    // without error.
    using ResultCallback = RESTfulCallback<void (*)(void *context, int commandCode, int accessKind,
                                                    int method, int error, const QByteArray *body)>;

    InternalRequestHelper();
    ~InternalRequestHelper();
    InternalRequestHelper(const InternalRequestHelper &) = delete;
    InternalRequestHelper &operator=(const InternalRequestHelper &) = delete;

    // Host of the request; renames the tracker after it.
    void setHost(const QString &host);

    // Sends one command: `build` is a RESTfulRequest builder called on the
    // request with a fresh reply buffer. A request that cannot be sent is
    // reported 0 ms later with status 0, so the result callback always runs.
    template <typename Build>
    void send(Build build)
    {
        _beginSend();
        _endSend(build(request));
    }

    RESTfulRequest request;
    RESTfulTracker *tracker;
    int encodingId = 0;
    DataSetItemList receivedData;
    int count = 0;
    bool dirty = false;
    // Why the last answered request got no HTTP answer (None when it got one).
    TransportFailure failure = TransportFailure::None;
    ResultCallback resultCallback;

    static void ignore(void *, const RESTfulParam *, qint64, qint64) {}
    static void restfulReplyCallback(void *self, const RESTfulParam *request, int status);
    static void restfulReplyDataCallback(void *self, const RESTfulParam *request,
                                         const QByteArray *chunk);

private:
    void _beginSend();
    void _endSend(int sent);
    void _onReply(const RESTfulParam &request, int status);
    int _readDiffData(QByteArray &body);
    int _readCount(const QByteArray &body);
    int _readStatus(const QByteArray &body);

    _RESTfulAccessValidateDelegate *m_validateDelegate;
    // The reply buffers handed out and not yet answered; freed at the end.
    QSet<QByteArray *> m_buffers;
    // Those of them whose body grew past the reply limit (and was dropped).
    QSet<QByteArray *> m_tooLarge;
};

// The body of an answer to the command, decoded when it arrived in the
// allowed encoding `encodingId`; empty when it does not decode.
QByteArray decodeReplyBody(int commandCode, int encodingId, const QByteArray &body);

// Registers the process-wide gzip body handler (encoding id 1) on first use.
void ensureGzipHandler();

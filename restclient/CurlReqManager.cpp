/*
 * Turns a request description into a libcurl easy handle wrapped in a reply, and passes start,
 * abort and time-out commands to the one transport thread. Replies are built on the main thread;
 * start() posts their shared transfer states to the thread, which runs them. The thread then
 * reaches back through the read and write callbacks below. s_thread and s_caFile are shared by
 * every manager; the first construction creates the thread and shutdown() clears it.
 */
#include "restclient/CurlReqManager.h"

#include "restclient/CurlWrap.h"
#include "restclient/LibUV.h"

#include <QDebug>

#include <cstdlib>

namespace {
LibUV *s_thread = nullptr;
QString s_caFile;

// Fills libcurl's upload buffer from the transfer's reader. A missing reader returns 0, so the
// body is sent as empty.
size_t curlReadCallback(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *transfer = static_cast<CurlWrapPriv *>(userdata);
    CurlDataReader *reader = transfer->reader.get();
    if (!reader)
        return 0;
    // For example, libcurl offers 16384 bytes and the reader has an overhead of 10: room is 16374,
    // clamped to 1024. A buffer smaller than the overhead gives a maxLength of 0.
    const qint64 room = qint64(size * count) - reader->overhead();
    const int read = reader->read(int(qBound(qint64(0), room, qint64(1024))), buffer);
    if (read < 0)
        return CURL_READFUNC_ABORT;
    // Progress is the body size and the bytes taken so far (size minus remaining).
    transfer->notifyProgress(reader->size(), reader->size() - reader->remaining());
    if (transfer->hasTimer && read > 0)
        LibUV::restartRequestTimer(transfer);
    return size_t(read);
}

// Hands each received piece of the reply body to the reply, counts it and enforces the size limit.
size_t curlWriteCallback(char *data, size_t size, size_t count, void *userdata)
{
    auto *transfer = static_cast<CurlWrapPriv *>(userdata);
    const size_t n = size * count;
    if (n == 0)
        return 0;
    transfer->notifyData(QByteArray(data, qsizetype(n)));
    transfer->received += qint64(n);
    // For example, with a limit of 100 and 80 bytes received, a 30-byte piece is handed on,
    // received becomes 110 and 0 is returned.
    if (transfer->maxReplySize >= 0 && transfer->received > transfer->maxReplySize) {
        qDebug() << "curlWriteCallback reply body past" << transfer->maxReplySize << "bytes, stopped";
        // Fewer bytes than offered: libcurl ends the transfer with an error.
        return 0;
    }
    // Each piece counts as activity and restarts the inactivity timer.
    if (transfer->hasTimer)
        LibUV::restartRequestTimer(transfer);
    return n;
}

// curl_global_init must run before any other libcurl call. A failure here, or in the thread's
// setup, ends the process.
void startTransport()
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        qDebug() << "CurlWrap::CurlWrap curl_global_init failed";
        std::abort();
    }
    auto *thread = new LibUV;
    if (!thread->initialise())
        std::abort();
    thread->start();
    // s_thread is set only once the thread runs, so _post() never sees a thread that has not
    // started.
    s_thread = thread;
}

}

CurlReqManager::CurlReqManager()
{
    qDebug() << "CurlReqManager::CurlReqManager()";
    // Later constructions reuse the running transport.
    if (!s_thread)
        startTransport();
}

CurlWrap *CurlReqManager::createReply(int method, const CurlReq &request,
                                      std::unique_ptr<CurlDataReader> reader)
{
    // The Content-Length line goes onto a copy, so the caller's request is left unchanged.
    CurlReq copy = request;
    if (reader)
        copy.appendHeader("Content-Length: " + QByteArray::number(reader->size()));
    if (!copy.isValid() || !s_thread) {
        qDebug() << "CurlWrapPriv *init url invalid";
        qDebug() << "CurlReqManager::createReply error";
        return nullptr;
    }

    // On the early returns below, the transfer's destructor frees the easy handle and any header
    // list built so far.
    auto transfer = std::make_shared<CurlWrapPriv>();
    transfer->easy = curl_easy_init();
    if (!transfer->easy) {
        qDebug() << "CurlWrapPriv::init failed";
        qDebug() << "CurlReqManager::createReply error";
        return nullptr;
    }
    // libcurl keeps using this list for the whole transfer without copying it. It is therefore
    // owned by the transfer and freed with it.
    for (const QByteArray &line : copy.headerLines()) {
        curl_slist *extended = curl_slist_append(transfer->headers, line.constData());
        if (!extended) {
            qDebug() << "CurlReqManager::createReply error";
            return nullptr;
        }
        transfer->headers = extended;
    }

    const qint64 bodySize = reader ? reader->size() : 0;
    qDebug("CurlWrapPriv::init, url %s, method %d, data len %lld, timeout %d",
           copy.url().toEncoded().constData(), method, bodySize, copy.timeout());

    CURL *easy = transfer->easy;
    switch (method) {
    case MethodPost:
        // The size keeps libcurl from framing the body as chunked, and the
        // body goes out through the read callback.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize));
        break;
    case MethodPut:
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize));
        break;
    case MethodDelete:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        break;
    }
    // Only PUT and POST keep the reader; for other methods it is destroyed when this function
    // returns.
    if (method == MethodPost || method == MethodPut)
        transfer->reader = std::move(reader);

    const QByteArray url = copy.url().toEncoded();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    // NOSIGNAL keeps libcurl from using signals, which it needs when running outside the main
    // thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Both the transfer and any redirect are limited to https, with the peer certificate and host
    // name checked.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s_caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, s_caFile.toLocal8Bit().constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curlWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &curlReadCallback);
    curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
    // The transfer pointer stored here can be read back from the easy handle with
    // CURLINFO_PRIVATE.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

    // The time-out and limit are copied onto the transfer because the callbacks read them from
    // there.
    transfer->timeout = copy.timeout();
    transfer->maxReplySize = copy.maxReplySize();
    return new CurlWrap(this, std::move(transfer));
}

CurlWrap *CurlReqManager::put(const CurlReq &request, std::unique_ptr<CurlDataReader> reader)
{
    return createReply(MethodPut, request, std::move(reader));
}

CurlWrap *CurlReqManager::get(const CurlReq &request)
{
    return createReply(MethodGet, request);
}

CurlWrap *CurlReqManager::post(const CurlReq &request, std::unique_ptr<CurlDataReader> reader)
{
    return createReply(MethodPost, request, std::move(reader));
}

CurlWrap *CurlReqManager::deleteResource(const CurlReq &request)
{
    return createReply(MethodDelete, request);
}

void CurlReqManager::start(const QList<CurlWrap *> &replies)
{
    // m_started is set before the command is posted; the reply's destructor uses it to decide
    // whether to abort.
    for (CurlWrap *reply : replies)
        reply->m_started = true;
    _post(replies, TransferCommand::Start);
}

void CurlReqManager::start(CurlWrap *reply)
{
    start(QList<CurlWrap *>{reply});
}

void CurlReqManager::abort(CurlWrap *reply)
{
    _post({reply}, TransferCommand::Abort);
}

void CurlReqManager::restartTimeout(CurlWrap *reply)
{
    _post({reply}, TransferCommand::RestartTimeout);
}

void CurlReqManager::_post(const QList<CurlWrap *> &replies, quint8 code)
{
    if (!s_thread || replies.isEmpty())
        return;
    // The command holds shared pointers to the transfer states, so they outlive a reply deleted
    // while the command is queued.
    TransferCommand command;
    command.code = code;
    for (CurlWrap *reply : replies)
        command.transfers.push_back(reply->m_transfer);
    s_thread->post(std::move(command));
}

void CurlReqManager::setCaFile(const QString &path)
{
    s_caFile = path;
}

QString CurlReqManager::caFile()
{
    return s_caFile;
}

void CurlReqManager::shutdown()
{
    if (!s_thread)
        return;
    // The thread is shut down before curl_global_cleanup, since no libcurl call may run after the
    // cleanup.
    s_thread->shutdown();
    delete s_thread;
    s_thread = nullptr;
    curl_global_cleanup();
}

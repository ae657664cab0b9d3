/*
 * Runs each DataStorage command through one reused RESTfulRequest and turns every reply into a
 * storage error code for resultCallback. Each send gets a fresh heap reply buffer, which is
 * recorded in m_buffers. restfulReplyDataCallback appends arriving chunks to that buffer until the
 * size limit; past it, the buffer is emptied and marked in m_tooLarge. restfulReplyCallback then
 * takes the buffer back and parses it by command code into receivedData, count or dirty before
 * calling the callback. A nonzero build result is handed to the validation delegate's
 * reportFailure instead.
 */
#include "restclient/InternalRequestHelper.h"

#include "model/DataSetXml.h"
#include "model/DiffStatusParam.h"
#include "model/StatusCodes.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/GzipCompressor.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/RESTfulAccessValidateDelegate.h"
#include "restclient/RESTfulTracker.h"

#include <QDebug>

namespace {
// Base name of the tracker; setHost appends the device address to it.
const char kTrackerName[] = "InternalRequestHelper::_tracker";

// The text of a body up to its first zero byte.
QByteArray replyText(const QByteArray &body)
{
    // indexOf gives -1 when there is no zero byte, and then the whole body is kept. For example,
    // "Count=3\0junk" yields "Count=3".
    const int end = int(body.indexOf('\0'));
    return end < 0 ? body : body.left(end);
}
}

// A body is left untouched unless the encoding is allowed for this command and the body begins
// with the two signature bytes; only then is it passed to the handler registered for encodingId.
QByteArray decodeReplyBody(int commandCode, int encodingId, const QByteArray &body)
{
    // A server may answer plain although gzip was offered.
    if (!RESTfulData::isEncodingAllowed(commandCode, encodingId) || !body.startsWith("\x1f\x8b"))
        return body;
    return RESTfulData::findEncodingHandler(encodingId)->decode(body);
}

void ensureGzipHandler()
{
    // The static pointer is created once, on the first call, and lives for the process; each later
    // call passes that same object to registerEncodingHandler.
    static GzipCompressor *gzip = new GzipCompressor(DataStorageCommand::kMaxReplyBytes);
    RESTfulData::registerEncodingHandler(gzip);
}

InternalRequestHelper::InternalRequestHelper()
    : request(QString(), QStringLiteral("user"), DataStorageCommand::defaultPassword(), QString(),
              RESTfulAPI::instance())
    , tracker(new RESTfulTracker)
{
    // The handler is registered before any reply can arrive, so _readDiffData can decode.
    ensureGzipHandler();
    tracker->name = QString::fromLatin1(kTrackerName);
    request.tracker = tracker;
    request.timeout = 10000;
    request.maxReplySize = DataStorageCommand::kMaxReplyBytes;
    // Every callback carries this as its context, so the helper has to outlive any request still
    // in flight.
    request.uploadProgress = {&InternalRequestHelper::ignore, this};
    request.finished = {&InternalRequestHelper::restfulReplyCallback, this};
    request.receivedData = {&InternalRequestHelper::restfulReplyDataCallback, this};
    // The fail delegate is given the finished callback, so refusals end in restfulReplyCallback
    // like answers do.
    m_validateDelegate = new _RESTfulAccessValidateDelegate(&request, new _FailDelegate(request.finished));
    RESTfulAPI::instance()->addDelegate(m_validateDelegate);
}

InternalRequestHelper::~InternalRequestHelper()
{
    // The delegate is removed from the API singleton before it is deleted; buffers still
    // unanswered are freed last.
    RESTfulAPI::instance()->removeDelegate(m_validateDelegate);
    delete m_validateDelegate;
    delete tracker;
    qDeleteAll(m_buffers);
}

void InternalRequestHelper::setHost(const QString &host)
{
    request.setHost(host);
    tracker->name = QString::fromLatin1(kTrackerName) + QStringLiteral(", device ip:") + host;
}

void InternalRequestHelper::_beginSend()
{
    // Each send owns its own buffer, so a late reply to an earlier send fills that send's buffer
    // and not the current one.
    auto *buffer = new QByteArray;
    m_buffers.insert(buffer);
    request.setReplyBuffer(buffer);
}

void InternalRequestHelper::_endSend(int sent)
{
    // A nonzero build result counts as not sent and is reported with status 0.
    if (sent != 0)
        m_validateDelegate->reportFailure(request, 0);
    // The buffer stays in m_buffers; the reply carries its own replyBuffer pointer back.
    request.setReplyBuffer(nullptr);
}

void InternalRequestHelper::restfulReplyDataCallback(void *self, const RESTfulParam *request,
                                                     const QByteArray *chunk)
{
    auto *core = static_cast<InternalRequestHelper *>(self);
    QByteArray *buffer = request->replyBuffer;
    // Chunks are dropped for buffers already answered and freed, and for buffers already over the
    // limit.
    if (!buffer || !core->m_buffers.contains(buffer) || core->m_tooLarge.contains(buffer))
        return;
    const qint64 limit = core->request.maxReplySize;
    // A negative limit means no limit. With limit 1000, 900 bytes held and a 200-byte chunk, 1100
    // > 1000, so the body is dropped and marked.
    if (limit >= 0 && buffer->size() + chunk->size() > limit) {
        qDebug() << "InternalRequestHelper::restfulReplyDataCallback reply body past" << limit << "bytes";
        core->m_tooLarge.insert(buffer);
        *buffer = QByteArray();
        return;
    }
    buffer->append(*chunk);
}

void InternalRequestHelper::restfulReplyCallback(void *self, const RESTfulParam *request, int status)
{
    static_cast<InternalRequestHelper *>(self)->_onReply(*request, status);
}

void InternalRequestHelper::_onReply(const RESTfulParam &reply, int status)
{
    qDebug() << "InternalRequestHelper::restfulReplyCallback" << reply.url << status;
    QByteArray *buffer = reply.replyBuffer;
    // remove fails for unknown or already answered buffers, so each buffer is freed at most once.
    if (!buffer || !m_buffers.remove(buffer))
        return;
    // From here on, the buffer is freed on every return path.
    std::unique_ptr<QByteArray> owned(buffer);
    // The failure is set before the callback runs, so ManageHandler::lastFailure reads it inside
    // the callback.
    failure = reply.transportFailure;

    // An oversized reply is Failed whatever its HTTP status, and its m_tooLarge mark is cleared
    // here.
    int error = m_tooLarge.remove(buffer) ? int(StorageStatus::Failed) : statusToErrorCode(status);
    const QByteArray *body = nullptr;
    switch (reply.commandCode) {
    case DataStorageCommand::GetLoginInfo:
    case DataStorageCommand::Manage:
    case DataStorageCommand::UserData:
        // Only these three commands pass the raw body on.
        if (error == 0)
            body = buffer;
        break;
    case DataStorageCommand::GetDiffData:
        if (error == 0)
            error = _readDiffData(*buffer);
        break;
    case DataStorageCommand::DiffDataGetCountAndKeep:
        // When the request failed, count is reset to 0; when parsing fails, count is left as it
        // was.
        if (error == 0)
            error = _readCount(*buffer);
        else
            count = 0;
        break;
    case DataStorageCommand::DiffDataGetStatusAndKeep:
        if (error == 0)
            error = _readStatus(*buffer);
        // dirty is cleared on a failed request or a failed parse, while count keeps its previous
        // value.
        if (error != 0)
            dirty = false;
        break;
    default:
        break;
    }
    if (error != 0) {
        qDebug() << "InternalRequestHelper::restfulReplyCallback error, status_code" << status;
        // No body reaches the callback with a nonzero error.
        body = nullptr;
    }
    if (resultCallback)
        resultCallback.fn(resultCallback.context, reply.commandCode, reply.accessKind,
                          reply.method, error, body);
}

int InternalRequestHelper::_readDiffData(QByteArray &body)
{
    // The buffer is replaced in place by its decoded form before parsing.
    body = decodeReplyBody(DataStorageCommand::GetDiffData, encodingId, body);
    DataSetItemList items;
    // Parsed items are appended, so receivedData accumulates across replies and is never cleared
    // here.
    if (dataObjXMLtoDataObjList(body, items) != 0) {
        qDebug() << "InternalRequestHelper::restfulReplyCallback  dataObjXMLtoDataObjList error";
        return StorageStatus::Failed;
    }
    receivedData += items;
    return StorageStatus::Success;
}

int InternalRequestHelper::_readCount(const QByteArray &body)
{
    // "Count=12" splits into ["Count","12"] and gives 12; "Count=1=2" has three parts and fails.
    // toInt yields 0 for a non-numeric value.
    const QList<QByteArray> parts = replyText(body).split('=');
    if (parts.size() != 2 || parts.first() != "Count")
        return StorageStatus::Failed;
    count = parts.last().toInt();
    return StorageStatus::Success;
}

int InternalRequestHelper::_readStatus(const QByteArray &body)
{
    // Success needs both a numeric count and a Dirty entry; dirty becomes true only for exactly
    // "True". Nothing changes on failure.
    const DiffStatusParam status(QString::fromLatin1(replyText(body)));
    bool numeric = false;
    const int newCount = status.value(DiffStatusParam::e_Count).toInt(&numeric);
    if (!numeric || !status.contains("Dirty"))
        return StorageStatus::Failed;
    count = newCount;
    dirty = status.value(DiffStatusParam::e_Dirty) == QLatin1String("True");
    return StorageStatus::Success;
}

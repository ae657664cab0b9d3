/*
 * Runs an access context for one device host over the REST API. Queued logins, reads and writes
 * from AccessCtxPriv become RESTfulRequest calls on m_request, each tracked by an AccessReply
 * keyed by the address of its body buffer. Logins and reads are sent from execute. Writes go
 * through _defferSend one request at a time, grouped into relations batches and cut to the item
 * and size limits, with the unsent rest held in m_pending or requeued. Reply data accumulates
 * under maxReplySize. restfulReplyCallback then parses it, merges server values into the sent
 * items, schedules the next write pass and reports through the context's callbacks last.
 */
#include "restclient/RESTfulAccessCtx.h"

#include "common/SingleShotCallback.h"
#include "model/BatchDescriptorData.h"
#include "model/BatchRelationCheck.h"
#include "model/DataFilterParam.h"
#include "model/DataQueryParam.h"
#include "model/DataSetDistinctBuffer.h"
#include "model/DataSetXml.h"
#include "model/DeviceData.h"
#include "model/DeviceDataRelationCheck.h"
#include "model/GroupData.h"
#include "model/GroupDataRelationCheck.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/RESTfulAccessValidateDelegate.h"
#include "restclient/RESTfulTracker.h"
#include "storageaccess/AccessCtxPriv.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {
// Milliseconds; setTimeout also falls back to this value when given a negative one.
constexpr int kDefaultTimeout = 10000;
// Items per request while the server's size limit is unknown, and after.
constexpr int kSmallBatch = 32;
constexpr int kLargeBatch = 65535;

// A User batch descriptor carrying the item count. Each user write batch is led by one, and a
// count of 0 serves as the relation-check anchor.
pDataObj userDescriptor(int count)
{
    auto *descriptor = new BatchDescriptorData;
    descriptor->setValue(BatchDescriptorData::e_type, QStringLiteral("User"));
    descriptor->setValue(BatchDescriptorData::e_size, QString::number(count));
    return pDataObj(descriptor);
}

// Recognises such descriptors among parsed reply records, so that _dropDescriptor can strip their
// status codes.
bool isUserDescriptor(const pDataObj &record)
{
    const BatchDescriptorData *descriptor = BatchDescriptorData::castDataObj(record);
    return descriptor && descriptor->value(BatchDescriptorData::e_type) == QLatin1String("User");
}

// Items with null data are skipped. The flag is 1 while a write is queued or in flight, and 0 once
// it is answered or given up.
void setInTransfer(const DataSetItemList &items, int value)
{
    for (const DataSetItem &item : items) {
        if (item.data)
            item.data->inTransfer = value;
    }
}
}

RESTfulAccessCtx::RESTfulAccessCtx(const QString &host)
    : InternalAccessCtx(new AccessCtxPriv)
    , m_request(host, QStringLiteral("user"), DataStorageCommand::defaultPassword(), QString(),
                RESTfulAPI::instance())
    , m_tracker(new RESTfulTracker)
{
    ensureGzipHandler();
    priv()->userBased = true;
    m_tracker->name = QStringLiteral("RESTfulAccessCtx::_tracker, device ip:") + host;
    m_request.tracker = m_tracker;
    m_request.timeout = kDefaultTimeout;
    m_request.maxReplySize = DataStorageCommand::kMaxReplyBytes;
    m_request.uploadProgress = {&RESTfulAccessCtx::ignore, this};
    m_request.finished = {&RESTfulAccessCtx::restfulReplyCallback, this};
    m_request.receivedData = {&RESTfulAccessCtx::restfulReplyDataCallback, this};
    // The fail delegate is given the finished callback, the same callback that answers sent
    // requests.
    m_validateDelegate = new _RESTfulAccessValidateDelegate(&m_request, new _FailDelegate(m_request.finished));
    // Once registered, RESTfulAPI::checkPoint consults this context's validator for every request
    // sent through the singleton.
    RESTfulAPI::instance()->addDelegate(m_validateDelegate);
}

RESTfulAccessCtx::~RESTfulAccessCtx()
{
    // Unregistered before it is deleted, so the API never calls a freed validator.
    RESTfulAPI::instance()->removeDelegate(m_validateDelegate);
    delete m_validateDelegate;
    delete m_tracker;
    qDeleteAll(m_replies);
}

void RESTfulAccessCtx::setFilter(const DataFilter &filter)
{
    priv()->filter = filter;
}

bool RESTfulAccessCtx::isBusy() const
{
    // Counts only queued write batches; a write in flight or a remainder held in m_pending does
    // not by itself make the context busy.
    return !priv()->writeBatches.isEmpty();
}

void RESTfulAccessCtx::setTimeout(int milliseconds)
{
    // Zero is kept as given; only negative values fall back to the default.
    m_request.timeout = milliseconds < 0 ? kDefaultTimeout : milliseconds;
}

void RESTfulAccessCtx::restartReadTimeout()
{
    m_tracker->restartTimeout(DataStorageCommand::AccessData, 0);
}

QByteArray RESTfulAccessCtx::buildReadQuery(const DataGetRequest &read) const
{
    if (read.opt == DataSet::e_none)
        return QByteArray();
    DataQueryParam query(read);
    // The filter and the supported XML root tags are each base64 encoded so they can travel as
    // query values.
    query.setValue(DataQueryParam::e_FilterData,
                   QString::fromLatin1(DataFilterParam(priv()->filter).serializeParams().toBase64()));
    query.setValue(DataQueryParam::e_Protocol, QString::fromLatin1(supportedXmlRootTags().toBase64()));
    return query.toUrlQuery();
}

template <typename Build>
void RESTfulAccessCtx::_send(AccessReply *reply, Build build)
{
    // The key is the address of reply->body, the same pointer the callbacks get back as
    // replyBuffer, so both data and completion find this reply.
    m_replies.insert(&reply->body, reply);
    // m_request writes into this buffer only while build runs; the buffer is cleared afterwards so
    // the next request does not reuse it.
    m_request.setReplyBuffer(&reply->body);
    const int sent = build(m_request);
    // Read after build, which chooses the command; _dataRequestInFlight depends on this code.
    reply->commandCode = m_request.commandCode;
    if (sent != 0)
        m_validateDelegate->reportFailure(m_request, 0);
    m_request.setReplyBuffer(nullptr);
}

void RESTfulAccessCtx::execute(int)
{
    AccessCtxPriv *queue = priv();
    while (!queue->authRequests.isEmpty()) {
        const AuthRequest auth = queue->authRequests.takeFirst();
        // These credentials stay on m_request for every request built after this one.
        m_request.setAuthentication(auth.userName, auth.password);
        auto *reply = new AccessReply;
        reply->request = {DataGet::Auth, auth.userName};
        // The lambda is called synchronously inside _send, so the reference to auth is still live
        // when it runs.
        _send(reply, [&auth](RESTfulRequest &request) { return request.postLogin(auth.loginArguments); });
    }
    while (!queue->readRequests.isEmpty()) {
        const DataGetRequest read = queue->readRequests.takeFirst();
        const QByteArray query = buildReadQuery(read);
        const int encodingId = m_encodingId;
        auto *reply = new AccessReply;
        reply->request = read;
        // Whole access data uses the user-based or the plain call, depending on the context's
        // mode; user reads use getUserData.
        if (read.opt == DataGet::RALL) {
            const bool userBased = queue->userBased;
            _send(reply, [&](RESTfulRequest &request) {
                return userBased ? request.getUserBasedAccessData(encodingId, query)
                                 : request.getAccessData(encodingId, query);
            });
        } else if (read.opt == DataGet::RU || read.opt == DataGet::RUALL) {
            _send(reply, [&](RESTfulRequest &request) { return request.getUserData(encodingId, query); });
        } else {
            qDebug() << "RESTfulAccessCtx::execute read opt" << read.opt << "is not sent";
            delete reply;
        }
    }
    // Writes are not sent here. They are flagged and left for _defferSend on a later event-loop
    // pass.
    for (const DataSetItemList &batch : queue->writeBatches)
        setInTransfer(batch, 1);
    _scheduleSend();
}

void RESTfulAccessCtx::_scheduleSend()
{
    // A delay of 0 runs the send from the event loop rather than inside the caller; m_guard lets
    // the scheduled call be dropped once the context is gone.
    SingleShotCallback::schedule(0, &RESTfulAccessCtx::deferredSend, this, 0, &m_guard);
}

void RESTfulAccessCtx::deferredSend(void *self, int)
{
    static_cast<RESTfulAccessCtx *>(self)->_defferSend();
}

void RESTfulAccessCtx::_defferSend()
{
    qDebug() << "RESTfulAccessCtx::_defferSend";
    // One write at a time: the answer in flight schedules the next pass.
    if (_dataRequestInFlight()) {
        qDebug() << "RESTfulAccessCtx::_defferSend waits for the request in flight";
        return;
    }
    AccessCtxPriv *queue = priv();
    DataSetItemList batch;
    int userOpt = DataSet::e_none;
    bool relations = true;
    // The held remainder of a relations batch goes first, so a batch's items are sent back to back
    // before any other queued write.
    if (!m_pending.isEmpty()) {
        batch.swap(m_pending);
        userOpt = m_pendingUserOpt;
        m_pendingUserOpt = DataSet::e_none;
    } else if (queue->writeBatches.isEmpty()) {
        qDebug() << "RESTfulAccessCtx::_defferSend data is empty";
        return;
    } else {
        DataSetItemList working;
        // All queued batches are merged so that relations can be found across them.
        for (const DataSetItemList &queued : std::as_const(queue->writeBatches))
            working += queued;
        queue->writeBatches.clear();
        batch = _takeRelations(working, userOpt);
        relations = !batch.isEmpty();
        // With no relations anchor, the whole merged list becomes the batch; otherwise the
        // unrelated items return to the front of the queue for later passes.
        if (!relations)
            batch.swap(working);
        else if (!working.isEmpty())
            queue->writeBatches.prepend(working);
        qDebug() << "RESTfulAccessCtx::_defferSend out_of_relations count" << working.size();
    }

    QByteArray body;
    const int count = _chunkSize(batch, userOpt, body);
    // For example, 50 plain items while the size limit is unknown give a count of 32, and the
    // other 18 go back to the front of writeBatches; a relations remainder goes to m_pending
    // instead.
    const DataSetItemList rest = batch.mid(count);
    if (!rest.isEmpty()) {
        if (relations) {
            m_pending = rest;
            m_pendingUserOpt = userOpt;
        } else {
            queue->writeBatches.prepend(rest);
        }
    }
    qDebug() << "RESTfulAccessCtx::_defferSend request count" << count << "left" << rest.size();

    auto *reply = new AccessReply;
    reply->items = _chunk(batch, count, userOpt);
    // _chunk prepends the descriptor, so it is the first item of a user batch.
    if (userOpt != DataSet::e_none)
        reply->descriptor = reply->items.first().data;
    const int encodingId = m_encodingId;
    const bool userBased = queue->userBased;
    _send(reply, [&](RESTfulRequest &request) {
        if (body.isEmpty()) {
            // Reported as a failed write.
            request.resetContent(DataStorageCommand::AccessData);
            // The content is reset to a POST of AccessData so that the failure _send reports
            // describes a data write rather than m_request's previous content.
            request.method = RESTfulOpt::MethodPost;
            return -1;
        }
        if (userOpt != DataSet::e_none)
            return request.postUserData(body, encodingId);
        return userBased ? request.postUserBasedAccessData(body, encodingId)
                         : request.postAccessData(body, encodingId);
    });
}

bool RESTfulAccessCtx::_dataRequestInFlight() const
{
    // Any outstanding reply whose command code lies numerically from UserData through
    // UserBasedAccessData blocks the next write pass.
    return std::any_of(m_replies.cbegin(), m_replies.cend(), [](const AccessReply *reply) {
        return reply->commandCode >= DataStorageCommand::UserData
               && reply->commandCode <= DataStorageCommand::UserBasedAccessData;
    });
}

// Takes the relations batch of the first anchor out of the working list:
// for a checked group or device the check item and the items it relates,
// for a user the users of the same operation (userOpt then names it).
DataSetItemList RESTfulAccessCtx::_takeRelations(DataSetItemList &working, int &userOpt)
{
    std::unique_ptr<DataSetRelationCheck> check;
    int anchor = -1;
    // Stops at the first item that yields a check. userOpt must be e_none on entry, because it
    // decides below whether the anchor is set and prepended.
    for (int i = 0; i < working.size() && !check; ++i) {
        const DataSetItem &item = working.at(i);
        if (item.opt == DataSet::e_check && GroupData::castDataObj(item.data)) {
            check = std::make_unique<GroupDataRelationCheck>(item.data->value(GroupData::e_group_name));
        } else if (item.opt == DataSet::e_check && DeviceData::castDataObj(item.data)) {
            check = std::make_unique<DeviceDataRelationCheck>(item.data->value(DeviceData::e_ip));
        } else if (item.opt != DataSet::e_check && UserData::castDataObj(item.data)) {
            // A user anchor gathers the users of the same operation, is checked against a
            // descriptor of count 0, and sets no anchor item.
            check = std::make_unique<BatchRelationCheck>(item.opt, userDescriptor(0));
            userOpt = item.opt;
        }
        if (check) {
            anchor = i;
            if (userOpt == DataSet::e_none)
                check->setAnchor(DataSet::e_check, item.data);
        }
    }
    if (!check)
        return DataSetItemList();

    const DataSetItem anchorItem = working.at(anchor);
    // related is indexed like working; value() reads false past its end, so such items stay
    // outside.
    const QList<bool> related = markRelatedItems(*check, working);
    DataSetItemList batch;
    DataSetItemList outside;
    for (int i = 0; i < working.size(); ++i) {
        // Unrelated items stay in working. Related check items go into neither list, and for group
        // and device batches the anchor is put back at the front.
        if (!related.value(i))
            outside.append(working.at(i));
        else if (working.at(i).opt != DataSet::e_check)
            batch.append(working.at(i));
    }
    if (userOpt == DataSet::e_none)
        batch.prepend(anchorItem);
    working.swap(outside);
    qDebug() << "RESTfulAccessCtx::_defferSend relations_batch count" << batch.size();
    return batch;
}

// How many items of the batch go into this request: at most the item limit
// and, once the server's size limit is known, no more than fit into it
// (a single item always goes, and the server judges it). `body` receives
// the request body.
int RESTfulAccessCtx::_chunkSize(const DataSetItemList &items, int userOpt, QByteArray &body) const
{
    // One slot fewer for user batches, because _chunk adds the descriptor: 31 items per request
    // while the limit is unknown, and 65534 after.
    const int limit = (m_maxReqSize < 0 ? kSmallBatch : kLargeBatch) - (userOpt == DataSet::e_none ? 0 : 1);
    int count = std::min<int>(int(items.size()), limit);
    for (;;) {
        body.clear();
        // On a serialization error the body is emptied and count returned; _defferSend then sends
        // nothing and reports the write as failed.
        if (dataObjListToDataObjXML(_chunk(items, count, userOpt), nullptr, body) != 0) {
            qDebug() << "RESTfulAccessCtx::_defferSend dataObjListToDataObjXML error";
            body.clear();
            return count;
        }
        // A zero or negative limit, a body that fits, or a single item ends the search.
        if (m_maxReqSize <= 0 || body.size() <= m_maxReqSize || count <= 1)
            return count;
        // Scales count by how far the body overshoots, in 64-bit arithmetic, and always drops at
        // least one item. For example, 100 items in 250000 bytes with a 100000 limit try 40 next;
        // if 40 items take 110000 bytes, 36 follow.
        const qint64 estimate = qint64(count) * m_maxReqSize / body.size();
        count = int(std::max<qint64>(1, std::min<qint64>(count - 1, estimate)));
    }
}

DataSetItemList RESTfulAccessCtx::_chunk(const DataSetItemList &items, int count, int userOpt)
{
    DataSetItemList chunk = items.mid(0, count);
    if (userOpt != DataSet::e_none)
        chunk.prepend({userOpt, userDescriptor(count)});
    return chunk;
}

void RESTfulAccessCtx::restfulReplyDataCallback(void *self, const RESTfulParam *request,
                                                const QByteArray *chunk)
{
    auto *context = static_cast<RESTfulAccessCtx *>(self);
    // Unknown buffers and replies already past the limit are ignored, so later chunks of an
    // oversize reply are dropped.
    AccessReply *reply = context->m_replies.value(request->replyBuffer);
    if (!reply || reply->tooLarge)
        return;
    const qint64 limit = context->m_request.maxReplySize;
    // A negative limit means no cap. For example, with a limit of 1000, 900 bytes held and 200
    // arriving make 1100, so the body is dropped and the reply flagged; _onReply then reports it
    // as failed.
    if (limit >= 0 && reply->body.size() + chunk->size() > limit) {
        qDebug() << "RESTfulAccessCtx::restfulReplyDataCallback reply body past" << limit << "bytes";
        reply->tooLarge = true;
        reply->body = QByteArray();
        return;
    }
    reply->body.append(*chunk);
}

void RESTfulAccessCtx::restfulReplyCallback(void *self, const RESTfulParam *request, int status)
{
    static_cast<RESTfulAccessCtx *>(self)->_onReply(*request, status);
}

void RESTfulAccessCtx::_onReply(const RESTfulParam &request, int status)
{
    qDebug() << "RESTfulAccessCtx::restfulReplyCallback" << request.url << status;
    // A transport failure records 0 instead of the HTTP status.
    m_lastHttpStatus = request.transportFailure == TransportFailure::None ? status : 0;
    // Scheduled before the callbacks, which may delete the context; its
    // guard then drops the send.
    _scheduleSend();
    // Taken out of the map, so the reply is freed when this call ends and any later data for its
    // buffer is ignored.
    std::unique_ptr<AccessReply> reply(m_replies.take(request.replyBuffer));
    if (reply) {
        DataObjXmlItemList read;
        QList<int> codes;
        // An oversized body fails even with status 200.
        int error = reply->tooLarge ? int(StorageStatus::Failed) : statusToErrorCode(status);
        bool codesFromReply = false;
        if (status == 200 && !reply->tooLarge) {
            const QByteArray body = decodeReplyBody(request.commandCode, m_encodingId, reply->body);
            if (dataObjXMLtoDataObjList(body, read, &codes) != 0) {
                qDebug() << "RESTfulAccessCtx::restfulReplyCallback  dataObjXMLtoDataObjList error";
                error = StorageStatus::Failed;
                read.clear();
                // Sized to the reply's items before _dispose, which may append held items with
                // their own codes.
                codes = QList<int>(reply->items.size(), StorageStatus::Failed);
                _dispose(*reply, codes);
            } else {
                codesFromReply = true;
                // On success the codes come from the reply and line up with read, not with
                // reply->items; codesFromReply tells _dropDescriptor which case applies.
                _merge(*reply, read, codes);
            }
        } else {
            qDebug() << "RESTfulAccessCtx::restfulReplyCallback error, status_code" << status;
            codes = QList<int>(reply->items.size(), error);
            _dispose(*reply, codes);
        }
        _dropDescriptor(*reply, read, codes, codesFromReply);
        setInTransfer(reply->items, 0);
        _report(*reply, read, codes, error);
    }
}

void RESTfulAccessCtx::_merge(AccessReply &reply, const DataObjXmlItemList &read, QList<int> &codes)
{
    AccessCtxPriv *queue = priv();
    DataSetDistinctBuffer sent;
    sent.setData(reply.items);
    for (int i = 0; i < read.size(); ++i) {
        const DataObjXmlItem &item = read.at(i);
        const int code = codes.value(i, StorageStatus::NoStatus);
        const int kind = dataObjKind(item.data);
        // Kind 0 marks the user record. On a login it refreshes the session user, or adopts the
        // first one and takes its token from e_extension1 for later requests.
        if (code >= 0 && reply.request.opt == DataGet::Auth && kind == 0) {
            if (queue->sessionUser) {
                queue->sessionUser->copyValues(*item.data);
            } else if (auto user = item.data.dynamicCast<UserData>()) {
                queue->sessionUser = user;
                m_request.setToken(user->value(UserData::e_extension1));
                qDebug() << "RESTfulAccessCtx::restfulReplyCallback update UserData";
            }
        } else if (code >= 0 && !item.noOpt && (kind == 1 || kind == 2)) {
            DataSetItem match;
            if (!sent.find({item.opt, item.data}, kind, match)) {
                qDebug() << "RESTfulAccessCtx::restfulReplyCallback response data mismatch";
                continue;
            }
            const int dnKey = kind == 1 ? int(GroupData::e_DN) : int(DeviceData::e_DN);
            const int timeKey = kind == 1 ? int(GroupData::e_modified_time) : int(DeviceData::e_modified_time);
            // A DN holding the text NULL is replaced by the server's DN; the modified time is
            // always copied.
            if (match.data->value(dnKey) == QLatin1String("NULL")) {
                match.data->setValueAt(dnKey, item.data->value(dnKey));
                qDebug() << (kind == 1 ? "RESTfulAccessCtx::restfulReplyCallback update GroupData "
                                       : "RESTfulAccessCtx::restfulReplyCallback update DeviceData ")
                         << match.data->value(0) << "'s DN to" << item.data->value(dnKey);
            }
            match.data->setValueAt(timeKey, item.data->value(timeKey));
        } else if (code == StorageStatus::Exists && item.opt == DataSet::e_check && !m_pending.isEmpty()) {
            _dispose(reply, codes);
        }
    }
}

// Gives up the rest of a relations batch: its items are reported as left
// out (-3) with this reply's items, or on their own when this reply carried
// none, so no write goes unanswered.
void RESTfulAccessCtx::_dispose(AccessReply &reply, QList<int> &codes)
{
    if (m_pending.isEmpty())
        return;
    qDebug() << "RESTfulAccessCtx::restfulReplyCallback relations dispose" << m_pending.size();
    DataSetItemList pending;
    pending.swap(m_pending);
    m_pendingUserOpt = DataSet::e_none;
    // Held items are handed back to callers rather than requeued, so their in-transfer flag is
    // cleared here.
    setInTransfer(pending, 0);
    if (!reply.items.isEmpty()) {
        reply.items += pending;
        // Codes grow in step with items: 5 items plus 3 held make 8 items and 8 codes, the last 3
        // being LeftOutOfBatch.
        codes += QList<int>(pending.size(), StorageStatus::LeftOutOfBatch);
    } else {
        reply.leftOut += pending;
    }
}

// Callers never see the batch descriptor a request added.
void RESTfulAccessCtx::_dropDescriptor(AccessReply &reply, const DataObjXmlItemList &read,
                                       QList<int> &codes, bool codesFromReply)
{
    if (!reply.descriptor)
        return;
    for (int i = 0; i < reply.items.size(); ++i) {
        // Only the first match is removed. Its code is removed too when the codes line up with
        // items.
        if (reply.items.at(i).data != reply.descriptor)
            continue;
        reply.items.removeAt(i);
        if (!codesFromReply && i < codes.size())
            codes.removeAt(i);
        break;
    }
    if (!codesFromReply)
        return;
    // Reply codes line up with read, so each descriptor record found there loses its code; walking
    // backwards keeps removals from shifting the indexes still to visit.
    for (int i = int(read.size()) - 1; i >= 0; --i) {
        if (!read.at(i).noOpt && isUserDescriptor(read.at(i).data) && i < codes.size())
            codes.removeAt(i);
    }
}

// The callbacks come last: each may delete the context, so each is called
// through a copy and nothing of the context is touched after one returns.
void RESTfulAccessCtx::_report(AccessReply &reply, const DataObjXmlItemList &read,
                               const QList<int> &codes, int error)
{
    AccessCtxPriv *queue = priv();
    const AccessCtx::DataWrittenCallback written = queue->dataWrittenCallback;
    const AccessCtx::ResultCallback result = queue->resultCallback;
    if (!reply.leftOut.isEmpty()) {
        // The QPointer on m_guard turns null if the context is destroyed inside the callback,
        // which ends the report there.
        const QPointer<QObject> alive(&m_guard);
        written(reply.leftOut, QList<int>(reply.leftOut.size(), StorageStatus::LeftOutOfBatch));
        if (!alive)
            return;
    }
    // A write with a data-written callback ends here, and the result callback is not called for
    // it.
    if (!reply.items.isEmpty() && written.function) {
        written(reply.items, codes);
        return;
    }
    DataObjList results;
    // Records with no operation, or with e_none, count as read results; results from a login are
    // not added to readResults.
    for (const DataObjXmlItem &item : read) {
        if (item.noOpt || item.opt == DataSet::e_none)
            results.append(item.data);
    }
    if (!results.isEmpty() && reply.request.opt != DataGet::Auth)
        queue->readResults.append(results);
    // A login answered without the user record has not logged anybody in.
    const bool userAnswered = std::any_of(read.cbegin(), read.cend(), [](const DataObjXmlItem &item) {
        return dataObjKind(item.data) == 0;
    });
    if (error == 0 && reply.request.opt == DataGet::Auth && !userAnswered)
        error = StorageStatus::Failed;
    result(reply.request, error);
}

#pragma once

#include "model/DataGetRequest.h"
#include "model/DataObjXmlItem.h"
#include "model/DataSetItem.h"
#include "restclient/RESTfulRequest.h"
#include "storageaccess/InternalAccessCtx.h"

#include <QHash>
#include <QObject>

class RESTfulTracker;
class _RESTfulAccessValidateDelegate;

// The reply buffer of one request of the context: the body as it arrives,
// the write items the request carries and the read (or login) it answers.
struct AccessReply
{
    QByteArray body;
    DataSetItemList items;
    DataGetRequest request{DataSet::e_none, QString()};
    // The batch descriptor this request added in front of its users.
    pDataObj descriptor;
    int commandCode = 0;
    // The body grew past the reply limit; what arrived was dropped.
    bool tooLarge = false;
    // The rest of a relations batch given up with this reply when it
    // carried no items of its own: reported on its own, as left out.
    DataSetItemList leftOut;
};

// The access context of the remote storage: turns queued logins, reads and
// write batches into DataStorage requests to the service and merges the
// answers back into the caller's records. Writes go out one request per
// answer; related items (a checked group or device with its ownerships, a
// user batch) travel together, split into requests that respect the item
// limit and, once known, the server's request size limit. Reply bodies are
// taken up to DataStorageCommand::kMaxReplyBytes. A caller may delete its
// access from inside any of the context's callbacks. Main thread only.
class RESTfulAccessCtx : public InternalAccessCtx
{
public:
    explicit RESTfulAccessCtx(const QString &host);
    ~RESTfulAccessCtx() override;

    void setFilter(const DataFilter &filter) override;
    void execute(int unused) override;
    // Write batches are queued that no request has taken yet.
    bool isBusy() const override;
    // Negative: 10000 ms.
    void setTimeout(int milliseconds) override;
    void restartReadTimeout() override;

    RESTfulRequest &request() { return m_request; }
    void setEncodingId(int encodingId) { m_encodingId = encodingId; }
    int encodingId() const { return m_encodingId; }
    // The server's request size limit in bytes; negative while unknown.
    void setMaxReqSize(int size) { m_maxReqSize = size; }
    int maxReqSize() const { return m_maxReqSize; }
    // The HTTP status of the last reply; 0 before one, or when no HTTP
    // answer came.
    int lastHttpStatus() const { return m_lastHttpStatus; }

    QByteArray buildReadQuery(const DataGetRequest &read) const;

    static void ignore(void *, const RESTfulParam *, qint64, qint64) {}
    static void restfulReplyCallback(void *self, const RESTfulParam *request, int status);
    static void restfulReplyDataCallback(void *self, const RESTfulParam *request,
                                         const QByteArray *chunk);

private:
    template <typename Build>
    void _send(AccessReply *reply, Build build);
    void _scheduleSend();
    static void deferredSend(void *self, int);
    void _defferSend();
    bool _dataRequestInFlight() const;
    DataSetItemList _takeRelations(DataSetItemList &working, int &userOpt);
    int _chunkSize(const DataSetItemList &items, int userOpt, QByteArray &body) const;
    static DataSetItemList _chunk(const DataSetItemList &items, int count, int userOpt);

    void _onReply(const RESTfulParam &request, int status);
    void _merge(AccessReply &reply, const DataObjXmlItemList &read, QList<int> &codes);
    void _dispose(AccessReply &reply, QList<int> &codes);
    void _dropDescriptor(AccessReply &reply, const DataObjXmlItemList &read, QList<int> &codes,
                         bool codesFromReply);
    void _report(AccessReply &reply, const DataObjXmlItemList &read, const QList<int> &codes, int error);

    RESTfulRequest m_request;
    RESTfulTracker *m_tracker;
    _RESTfulAccessValidateDelegate *m_validateDelegate;
    int m_encodingId = 0;
    int m_maxReqSize = -1;
    int m_lastHttpStatus = 0;
    // The part of a relations batch that did not fit into the last request,
    // and, when it is the rest of a user batch, that batch's operation.
    DataSetItemList m_pending;
    int m_pendingUserOpt = DataSet::e_none;
    // Reply buffers in flight, by the body pointer the request carries.
    QHash<QByteArray *, AccessReply *> m_replies;
    // Deferred sends scheduled before the context's end do nothing.
    QObject m_guard;
};

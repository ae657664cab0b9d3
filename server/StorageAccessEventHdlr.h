#pragma once

#include "server/StorageAccessSessionHdlr.h"

#include "model/DataGetRequest.h"
#include "model/DataSetItem.h"

#include <QSharedPointer>

class HelperEventSender;

// The event part of a storage access helper: it owns the sender through
// which every record read or written, and every session record, goes to the
// registered event handlers, and it opens and closes sessions through the
// process-wide session hooks.
class StorageAccessEventHdlr : public StorageAccessSessionHdlr
{
public:
    StorageAccessEventHdlr();
    ~StorageAccessEventHdlr() override;

    void notifySessionWritten(pDataObj record, bool publicBased, int error) override;
    void notifySessionRead(pDataObj record, bool publicBased, int error) override;

    // As the base, after the acquire hook has admitted the operation; a
    // negative hook result is returned at once, with no records made and
    // nothing registered.
    int sessionAcquire(const StorageAccessOpt &opt, const UserCredentialPair &credentials,
                       const QString &token, const QString &customData,
                       pAccessSessionData *start, pAccessSessionData *end) override;
    // As the base; the release hook hears of a session that was registered.
    bool sessionRelease(const QString &sessionId) override;

    // The public_based flag of every item and read event.
    virtual bool isPublicBased();
    // The event of a written item by its kind and result; some send none.
    virtual void notifyDataWritten(const DataSetItem &item, int result);
    // The event of a record read by a read of kind R, RALL, RU or RUALL.
    virtual void notifyDataRead(const DataGetRequest &request, int error, pDataObj record);

    const QSharedPointer<HelperEventSender> &sender() const { return m_sender; }

    // The written-event code of an item's kind and result; -1 for none.
    static int writtenEventCode(int itemOpt, int result);
    // The read-event code of a read kind; -1 for none.
    static int readEventCode(int requestOpt);

private:
    QSharedPointer<HelperEventSender> m_sender;
};

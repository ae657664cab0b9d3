/*
 * Builds the Start and End session records for a storage operation and opens and closes sessions
 * in the process-wide id list. The session id comes from the calling thread, so operations nested
 * on one thread register the same id more than once. sessionAcquire prepares the records before it
 * registers the id, and sessionRelease removes one registered entry per call.
 */
#include "server/StorageAccessSessionHdlr.h"

#include "server/StorageAccessOpt.h"
#include "server/StorageSessions.h"
#include "server/api/RequestLog.h"

#include "model/UserData.h"

namespace {
// Both records carry the same fields apart from e_StartEnd; the operation is stored as its kind
// number in text form and the access as "Write" or "Read".
pAccessSessionData sessionRecord(const QString &sessionId, const StorageAccessOpt &opt,
                                 const UserCredentialPair &credentials, const QString &token,
                                 const QString &customData, const char *startEnd)
{
    pAccessSessionData record(new AccessSessionData);
    record->setValue(AccessSessionData::e_ID, sessionId);
    record->setValue(AccessSessionData::e_Opt, QString::number(opt.kind));
    record->setValue(AccessSessionData::e_StartEnd, QString::fromLatin1(startEnd));
    record->setValue(AccessSessionData::e_ReadWrite,
                     opt.isWrite() ? QStringLiteral("Write") : QStringLiteral("Read"));
    record->setValue(AccessSessionData::e_UserName, credentials.userName);
    record->setValue(AccessSessionData::e_UserToken, token);
    record->setValue(AccessSessionData::e_CustomData, customData);
    return record;
}
}

int StorageAccessSessionHdlr::sessionAcquire(const StorageAccessOpt &opt,
                                             const UserCredentialPair &credentials,
                                             const QString &token, const QString &customData,
                                             pAccessSessionData *start, pAccessSessionData *end)
{
    // Taken from the calling thread, so the acquire must run on the thread that performs the
    // operation.
    const QString id = sessionIdOfThread();
    sessionPrepare(id, opt, credentials, token, customData, start, end);
    registerSessionId(id);
    // This implementation never refuses; overrides may return a negative storage status.
    return 0;
}

bool StorageAccessSessionHdlr::sessionRelease(const QString &sessionId)
{
    // Removes only one entry, so a nested session on the same thread leaves the outer one
    // registered.
    return unregisterSessionId(sessionId);
}

void StorageAccessSessionHdlr::sessionPrepare(const QString &sessionId, const StorageAccessOpt &opt,
                                              const UserCredentialPair &credentials,
                                              const QString &token, const QString &customData,
                                              pAccessSessionData *start, pAccessSessionData *end)
{
    // The password and the token stay out of the log.
    qCDebug(lcRequest) << "StorageAccessSessionHdlr::sessionPrepare" << opt.kind << opt.isWrite()
                       << credentials.userName << customData;
    // A null pointer means the caller does not want that record, and it is not built.
    if (start)
        *start = sessionRecord(sessionId, opt, credentials, token, customData, "Start");
    if (end)
        *end = sessionRecord(sessionId, opt, credentials, token, customData, "End");
}

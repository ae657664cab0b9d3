/*
 * Gives this process a front end over its own database: the constructor offers the configured path
 * (an earlier path wins), creates the engine and attaches a local context whose record sink can be
 * redirected.
 */
#include "storage/LocalStorageAccess.h"

#include "common/ConfigHandler.h"
#include "storageaccess/AccessCtxPriv.h"
#include "storage/LocalAccessCtx.h"
#include "storage/LocalStorage.h"

LocalStorageAccess::LocalStorageAccess()
{
    setDatabasePath(ConfigHandler::dataDbPath());
    m_ctx = QSharedPointer<InternalAccessCtx>(new LocalAccessCtx(new AccessCtxPriv));
}

void LocalStorageAccess::setRecordSink(DataObjSink *sink)
{
    static_cast<LocalAccessCtx *>(m_ctx.data())->setRecordSink(sink);
}

LocalStorage *LocalStorageAccess::setDatabasePath(const QString &path)
{
    LocalStorage::setDatabasePath(path);
    // When a path was set already, this path is ignored and the engine returned is the one on the
    // earlier path.
    return LocalStorage::instance();
}

/*
 * Fills the shared StoredNames from a successful read's records; a nonzero status or a result
 * without records is only logged, so the names stay unknown.
 */
#include "app/pages/devicelistmanage/AsyncReadStoredNamesDelegate.h"

#include <QDebug>

namespace _devicelistmanage {

AsyncReadStoredNamesDelegate::AsyncReadStoredNamesDelegate(const QSharedPointer<StoredNames> &names)
    : m_names(names)
{}

void AsyncReadStoredNamesDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0 || !result->readRecords()) {
        qDebug() << "AsyncReadStoredNamesDelegate read error" << result->status;
        return;
    }
    m_names->load(*result->readRecords());
}

}

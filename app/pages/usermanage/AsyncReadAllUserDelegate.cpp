#include "app/pages/usermanage/AsyncReadAllUserDelegate.h"

#include "app/pages/usermanage.h"

#include <QDebug>

namespace _usermanage {

void AsyncReadAllUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0 || !result->readRecords()) {
        qDebug() << "AsyncReadAllUserDelegate load user all error";
        return;
    }
    if (m_page)
        m_page->loadUsers(*result->readRecords());
}

}

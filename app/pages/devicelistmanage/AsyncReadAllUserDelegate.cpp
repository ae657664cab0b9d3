#include "app/pages/devicelistmanage/AsyncReadAllUserDelegate.h"

#include "app/pages/devicelistmanage.h"

#include <QDebug>

namespace _devicelistmanage {

AsyncReadAllUserDelegate::AsyncReadAllUserDelegate(devicelistmanage *page) : m_page(page) {}

void AsyncReadAllUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0) {
        qDebug() << "AsyncReadAllUserDelegate load user all error";
        return;
    }
    if (m_page && result->readRecords())
        m_page->loadOwners(*result->readRecords());
}

}

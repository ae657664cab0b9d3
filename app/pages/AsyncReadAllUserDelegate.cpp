/*
 * Hands the result of the owner-list read to the device-list page, along with whether the page
 * should reload after the owners are loaded.
 */
#include "app/pages/AsyncReadAllUserDelegate.h"

#include "app/pages/devicelistmanager.h"

#include <QDebug>

namespace _devicelistmanager {

AsyncReadAllUserDelegate::AsyncReadAllUserDelegate(devicelistmanager *page, bool initAfter) : m_page(page), m_initAfter(initAfter) {}

void AsyncReadAllUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    // On a nonzero status, the reload asked for through m_initAfter does not happen either.
    if (result->status != 0) {
        qDebug() << "AsyncReadAllUserDelegate load user all error" << result->status;
        if (m_page)
            m_page->showReadFailure(result->status, devicelistmanager::FailedRead::Users);
        return;
    }
    if (m_page && result->readRecords())
        m_page->loadOwners(*result->readRecords(), m_initAfter);
}

}

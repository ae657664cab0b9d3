/*
 * Hands the result of the page's full read to the device-list page: a failure is reported as a
 * failed read of groups and devices, and a success fills the page.
 */
#include "app/pages/AsyncInitDelegate.h"

#include "app/pages/devicelistmanager.h"

#include <QDebug>

namespace _devicelistmanager {

AsyncInitDelegate::AsyncInitDelegate(devicelistmanager *page) : m_page(page) {}

void AsyncInitDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0) {
        qDebug() << "AsyncInitDelegate load data all error" << result->status;
        if (m_page)
            m_page->showReadFailure(result->status, devicelistmanager::FailedRead::GroupsAndDevices);
        return;
    }
    // A success that carries no read records leaves the page as it was.
    if (m_page && result->readRecords())
        m_page->loadAll(*result->readRecords());
}

}

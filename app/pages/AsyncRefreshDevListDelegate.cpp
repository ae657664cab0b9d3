/*
 * Hands a device-table reload result to the page, if it still exists: a nonzero status shows a
 * device read failure, and a zero status loads any records read.
 */
#include "app/pages/AsyncRefreshDevListDelegate.h"

#include "app/pages/devicelistmanager.h"

#include <QDebug>

namespace _devicelistmanager {

AsyncRefreshDevListDelegate::AsyncRefreshDevListDelegate(devicelistmanager *page) : m_page(page) {}

void AsyncRefreshDevListDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0) {
        qDebug() << "AsyncRefreshDevListDelegate load data all error" << result->status;
        if (m_page)
            m_page->showReadFailure(result->status, devicelistmanager::FailedRead::Devices);
        return;
    }
    if (m_page && result->readRecords())
        m_page->loadDevices(*result->readRecords());
}

}

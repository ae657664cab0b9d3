/*
 * Completes the owner-list read: on success it refills the page's owner lists, and on a failed
 * status it shows a lasting error toast and leaves the lists unchanged.
 */
#include "app/pages/devicelistmanage/AsyncReadAllUserDelegate.h"

#include "app/pages/devicelistmanage.h"
#include "app/pages/ReadFailure.h"
#include "desktop/ToastDelegate.h"

#include <QDebug>

namespace _devicelistmanage {

AsyncReadAllUserDelegate::AsyncReadAllUserDelegate(devicelistmanage *page) : m_page(page) {}

void AsyncReadAllUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0) {
        qDebug() << "AsyncReadAllUserDelegate load user all error" << result->status;
        if (m_page)
            m_page->toast()->showLasting(ReadFailure::text(QObject::tr("The owners"), result->status), true);
        return;
    }
    // A page that is already gone is skipped.
    if (m_page && result->readRecords())
        m_page->loadOwners(*result->readRecords());
}

}

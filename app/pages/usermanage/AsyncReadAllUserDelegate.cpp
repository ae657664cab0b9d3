/*
 * Completes the usermanage page's user reload: on success the read records replace the table's
 * rows, and on failure a lasting toast names the status.
 */
#include "app/pages/usermanage/AsyncReadAllUserDelegate.h"

#include "app/pages/usermanage.h"
#include "app/pages/ReadFailure.h"
#include "desktop/ToastDelegate.h"

#include <QDebug>

namespace _usermanage {

void AsyncReadAllUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    // A zero status that comes with no record list is treated as a failed read.
    if (result->status != 0 || !result->readRecords()) {
        qDebug() << "AsyncReadAllUserDelegate load user all error" << result->status;
        if (m_page)
            m_page->toast()->showLasting(ReadFailure::text(QObject::tr("The users"), result->status), true);
        return;
    }
    if (m_page)
        m_page->loadUsers(*result->readRecords());
}

}

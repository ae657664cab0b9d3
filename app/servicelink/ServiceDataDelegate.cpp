/*
 * Maps three link events onto the queue. ServiceDown queues a BlockResult and keeps it; ServiceUp
 * releases the kept block. ServiceData queues a ServiceDataResult whose hints ask for a user-list
 * refresh, plus a device-list refresh when the poll counted changes. Every item is tagged with
 * this delegate as its source, and each may be refused like any other enqueue.
 */
#include "app/servicelink/ServiceDataDelegate.h"

#include "app/servicelink/BlockResult.h"
#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/ServiceDataResult.h"

#include "server/StorageAccessHelper.h"

#include <QDebug>

namespace __SequentialStorageAccessHelper {

namespace {
using Hints = StorageAccessHelper::SessionCustomData;
const QString kTrue = QStringLiteral("True");

Hints sourceHints()
{
    Hints hints;
    hints.setValue(Hints::e_SourceHint, QStringLiteral("ServiceDataDelegate"));
    return hints;
}
}

void ServiceDataDelegate::onEvent(ServiceHandler *owner, int event)
{
    qDebug() << "ServiceDataDelegate::_ServiceDataDelegate::onEvent" << event;
    switch (event) {
    case ServiceHandler::ServiceDown:
        // Each ServiceDown replaces the kept block; only the latest one is released on ServiceUp.
        m_block = QSharedPointer<BlockResult>::create(owner, sourceHints().toString());
        SequentialQueue::instance().enqueueAndProcess(m_block);
        break;
    case ServiceHandler::ServiceData: {
        Hints hints = sourceHints();
        hints.setValue(Hints::e_RefreshUserListHint, kTrue);
        // Example: a status poll reports dirty with count 0; only the user-list hint is set.
        if (owner->serviceDataCount() > 0)
            hints.setValue(Hints::e_RefreshDeviceListHint, kTrue);
        SequentialQueue::instance().enqueueAndProcess(
            QSharedPointer<ServiceDataResult>::create(owner, hints.toString()));
        break;
    }
    case ServiceHandler::ServiceUp:
        // A ServiceUp before any ServiceDown has no block to release.
        if (m_block)
            m_block->release();
        break;
    default:
        break;
    }
}

}

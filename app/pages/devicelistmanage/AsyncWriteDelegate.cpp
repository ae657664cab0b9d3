#include "app/pages/devicelistmanage/AsyncWriteDelegate.h"

#include "app/pages/devicelistmanage/ImportVerdict.h"
#include "desktop/ToastDelegate.h"
#include "common/Messages.h"

#include <QDebug>

namespace _devicelistmanage {

namespace {
// Statuses whose cause the session's own texts already tell.
bool isReportedElsewhere(int status)
{
    switch (status) {
    case -11:
    case -10:
    case -6:
    case -5:
    case -3:
    case 1:
        return true;
    default:
        return false;
    }
}
}

AsyncWriteDelegate::AsyncWriteDelegate(ToastDelegate *toast, const DataObjList &records,
                                       const QSharedPointer<const StoredNames> &before)
    : m_toast(toast), m_records(records), m_before(before)
{
}

void AsyncWriteDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0)
        qDebug() << "AsyncWriteDelegate error" << result->status;
    if (!m_toast)
        return;
    // Records that existed already make the service mode's status negative
    // while local mode's is 0: the codes tell both alike.
    const QList<int> codes = result->writtenResults() ? *result->writtenResults() : QList<int>();
    if (!codes.isEmpty() || result->status == 0) {
        const ImportVerdict verdict(m_records, codes, *m_before);
        m_toast->showLasting(verdict.text(), verdict.hasFailures());
        qDebug() << "AsyncWriteDelegate verdict" << verdict.text();
    } else if (!isReportedElsewhere(result->status)) {
        m_toast->showLasting(Messages::instance()->text(4), true);
    }
}

}

#include "app/pages/devicelistmanage/AsyncWriteDelegate.h"

#include "app/ToastDelegate.h"
#include "common/Messages.h"
#include "server/HelperEventCodes.h"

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

AsyncWriteDelegate::AsyncWriteDelegate(ToastDelegate *toast) : m_toast(toast) {}

int AsyncWriteDelegate::failedItems(const QList<int> &codes)
{
    int failed = 0;
    for (int code : codes) {
        if (StorageAccessEventHdlr::writtenEventCode(DataSet::e_write, code) == HelperEventCode::WriteFailed)
            ++failed;
    }
    return failed;
}

void AsyncWriteDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    if (result->status != 0)
        qDebug() << "AsyncWriteDelegate error" << result->status;
    if (!m_toast)
        return;
    // The session's end has just shown the full count: refused items must
    // not hide behind it.
    const QList<int> codes = result->writtenResults() ? *result->writtenResults() : QList<int>();
    const int failed = failedItems(codes);
    if (failed > 0)
        m_toast->showMessage(QStringLiteral("%1 of %2 failed").arg(failed).arg(codes.size()), true);
    else if (result->status == 0)
        m_toast->showMessage(Messages::instance()->text(5), false);
    else if (!isReportedElsewhere(result->status))
        m_toast->showMessage(Messages::instance()->text(4), true);
}

}

#include "app/pages/devicelistmanage/AsyncWriteDelegate.h"

#include "desktop/ToastDelegate.h"
#include "common/Messages.h"
#include "model/StatusCodes.h"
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

AsyncWriteDelegate::Outcome AsyncWriteDelegate::outcomeOf(const QList<int> &codes)
{
    Outcome outcome;
    for (int code : codes) {
        if (code == StorageStatus::Exists)
            ++outcome.existing;
        else if (StorageAccessEventHdlr::writtenEventCode(DataSet::e_write, code) == HelperEventCode::WriteFailed)
            ++outcome.failed;
    }
    return outcome;
}

QString AsyncWriteDelegate::verdictText(const QList<int> &codes)
{
    const Outcome outcome = outcomeOf(codes);
    const QString existing =
        outcome.existing > 0
            ? QStringLiteral("%1 of %2 already existed, left unchanged").arg(outcome.existing).arg(codes.size())
            : QString();
    if (outcome.failed > 0) {
        const QString failed = QStringLiteral("%1 of %2 failed").arg(outcome.failed).arg(codes.size());
        return existing.isEmpty() ? failed : failed + QStringLiteral(", ") + existing;
    }
    const QString success = Messages::instance()->text(5);
    return existing.isEmpty() ? success : success + QStringLiteral(": ") + existing;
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
    const bool refused = outcomeOf(codes).failed > 0;
    if (refused || result->status == 0)
        m_toast->showMessage(verdictText(codes), refused);
    else if (!isReportedElsewhere(result->status))
        m_toast->showMessage(Messages::instance()->text(4), true);
}

}

/*
 * Completes a multi-user delete: each record pairs with the write code at its own index, deleted
 * users lose their rows, and the rest are named in one message.
 */
#include "app/pages/DeleteUserDelegate.h"

#include "app/pages/usermanage.h"
#include "model/UserData.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTableWidget>

namespace _usermanage {

namespace {
QString failedText(const QStringList &names)
{
    return QCoreApplication::translate("usermanage", "Delete User failed: %1")
        .arg(names.join(QStringLiteral(", ")));
}
}

void DeleteUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    const QList<int> *codes = result->writtenResults();
    QStringList failed;
    for (int i = 0; i < m_records.size(); ++i) {
        // Example: three records with codes {0, -1} fail the second (negative code) and the third
        // (no code); a nonzero status fails all of them.
        const bool deleted = result->status == 0 && codes && i < codes->size() && codes->at(i) >= 0;
        const pDataObj &record = m_records.at(i);
        if (!deleted) {
            failed.append(record->value(UserData::e_user_name));
            continue;
        }
        if (m_page) {
            // Rows are looked up per record, since each removal shifts the rows below it.
            const int row = m_page->rowOf(record);
            if (row >= 0)
                m_page->table()->removeRow(row);
        }
    }
    if (failed.isEmpty())
        return;
    qDebug() << "DeleteUserDelegate error" << result->status;
    if (m_page)
        m_page->showError(failedText(failed));
}

}

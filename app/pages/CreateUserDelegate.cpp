/*
 * Completes a user creation by appending the account's row to the page's table once storage
 * confirms it, or by showing the create-failed message.
 */
#include "app/pages/CreateUserDelegate.h"

#include "app/pages/usermanage.h"
#include "common/Messages.h"

#include <QDebug>
#include <QTableWidget>

namespace _usermanage {

namespace {
constexpr unsigned kCreateFailed = 89;
}

void CreateUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    const QList<int> *codes = result->writtenResults();
    // Success needs status 0 and a first write code of exactly 0; a missing or empty code list
    // counts as failure.
    if (result->status != 0 || !codes || codes->isEmpty() || codes->first() != 0) {
        qDebug() << "CreateUserDelegate error" << result->status;
        if (m_page)
            m_page->showError(Messages::instance()->text(kCreateFailed));
        return;
    }
    if (!m_page)
        return;
    QTableWidget *table = m_page->table();
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    setUserRow(table, m_record, row, m_page);
}

}

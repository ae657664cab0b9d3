/*
 * Rejects a new user name that any row of the table already shows in its name column, and warns
 * the user with a message box.
 */
#include "app/pages/UserNameCheckDelegate.h"

#include "desktop/DialogSeam.h"
#include "app/pages/usermanage.h"
#include "common/Messages.h"

#include <QTableWidget>

namespace _usermanage {

namespace {
constexpr unsigned kNameExists = 96;
}

bool UserNameCheckDelegate::isUserNameValid(const QString &name)
{
    // Rows with no item in the name column are skipped. The comparison is exact, so a name that
    // differs only in case passes.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, usermanage::kColumnName);
        if (item && item->text() == name) {
            DialogSeam::current().messageBox(nullptr, QMessageBox::Warning,
                                             QStringLiteral("Pylo Kestrum DB Server"),
                                             Messages::instance()->text(kNameExists),
                                             QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
    }
    return true;
}

}

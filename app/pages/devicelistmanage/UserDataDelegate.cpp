/*
 * For each replaced user record that appears in the import-to list, stores the new credential as
 * that entry's item data in both owner lists.
 */
#include "app/pages/devicelistmanage/UserDataDelegate.h"

#include "model/UserData.h"
#include "server/HelperEventCodes.h"

#include <QComboBox>
#include <QDebug>

namespace _devicelistmanage {

UserDataDelegate::UserDataDelegate(QComboBox *importTo, QComboBox *exportFrom)
    : m_importTo(importTo), m_exportFrom(exportFrom)
{
}

int UserDataDelegate::dataTypeMask() { return addDataTypeToMask(0, 0); }

void UserDataDelegate::onEvent(pDataObj obj, int event, bool, int)
{
    if (event != HelperEventCode::Replaced || !m_importTo || !m_exportFrom || !UserData::castDataObj(obj))
        return;
    // The index found in the import-to list is used for the export-from list too, so both lists
    // must hold the same users in the same order.
    const int index = m_importTo->findText(obj->value(UserData::e_user_name), Qt::MatchExactly);
    if (index < 0)
        return;
    qDebug() << "devicelistmanage UserDataDelegate::onEvent update user credential";
    const QString credential = obj->value(UserData::e_credential);
    m_importTo->setItemData(index, credential);
    m_exportFrom->setItemData(index, credential);
}

}

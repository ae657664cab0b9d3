#include "app/pages/UserManageDelegate.h"

#include "app/pages/usermanage.h"
#include "model/AccessSessionData.h"
#include "model/UserData.h"
#include "server/HelperEventCodes.h"
#include "server/StorageAccessHelper.h"

#include <QDebug>
#include <QTableWidget>

namespace _usermanage {

namespace {
// The queue's service-data step.
const char kServiceDataOpt[] = "255";
}

void UserManageDelegate::onEvent(pDataObj obj, int event, bool, int)
{
    if (!obj || !m_page)
        return;
    if (event == HelperEventCode::Session && AccessSessionData::castDataObj(obj))
        onSession(obj);
    else if (event == HelperEventCode::Replaced && UserData::castDataObj(obj))
        onReplaced(obj);
}

void UserManageDelegate::onSession(const pDataObj &session)
{
    const QString readWrite = session->value(AccessSessionData::e_ReadWrite);
    const QString startEnd = session->value(AccessSessionData::e_StartEnd);
    if (readWrite == QLatin1String("Read")) {
        if (startEnd == QLatin1String("End")
            && session->value(AccessSessionData::e_Opt) == QLatin1String(kServiceDataOpt)
            && m_page->isVisible()
            && StorageAccessHelper::SessionCustomData(session->value(AccessSessionData::e_CustomData))
                   .refreshUserListRequested())
            m_page->refreshUserList();
    } else if (readWrite == QLatin1String("Write")) {
        if (startEnd == QLatin1String("Start"))
            m_page->enableWidgets(false);
        else if (startEnd == QLatin1String("End"))
            m_page->enableWidgets(true);
    }
}

void UserManageDelegate::onReplaced(const pDataObj &user)
{
    QTableWidget *table = m_page->table();
    const QString name = user->value(UserData::e_user_name);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *nameItem = table->item(row, usermanage::kColumnName);
        if (!nameItem || nameItem->text() != name)
            continue;
        const pDataObj held = m_page->recordAt(row);
        if (!held)
            return;
        for (UserData::Key key : {UserData::e_credential, UserData::e_profile, UserData::e_last_login,
                                  UserData::e_login_info, UserData::e_user_class})
            held->setValueAt(key, user->value(key));
        if (QTableWidgetItem *item = table->item(row, usermanage::kColumnAuthority))
            item->setText(usermanage::classText(held->value(UserData::e_user_class)));
        if (QTableWidgetItem *item = table->item(row, usermanage::kColumnDescription))
            item->setText(usermanage::descriptionOf(held));
        qDebug() << "usermanage UserManageDelegate::onEvent update user data";
        return;
    }
}

}

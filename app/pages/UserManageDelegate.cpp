/*
 * Routes store events to the user-management page: session events go to onSession and replaced
 * user records go to onReplaced. Both are dropped when the object or the page is gone. onSession
 * tells sessions apart by their read/write and start/end values, and it locks or unlocks the page
 * or reloads its list.
 */
#include "app/pages/UserManageDelegate.h"

#include "app/pages/usermanage.h"
#include "model/AccessSessionData.h"
#include "model/UserData.h"
#include "server/HelperEventCodes.h"
#include "server/StorageAccessHelper.h"

#include <QDebug>

namespace _usermanage {

namespace {
// The queue's service-data step.
const char kServiceDataOpt[] = "255";
}

void UserManageDelegate::onEvent(pDataObj obj, int event, bool, int)
{
    // m_page is a QPointer, so a page that has been destroyed reads as null here.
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
        // A reload needs all four conditions: the read has ended, it was the service-data step,
        // the page is on screen, and the session's custom data asked for it.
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
    if (m_page->showStored(user))
        qDebug() << "usermanage UserManageDelegate::onEvent update user data";
}

}

#pragma once

#include "server/HelperEventDelegate.h"

#include <QPointer>

class usermanage;

namespace _usermanage {

// The page's store events: write sessions lock the page until they end, a
// service-data read asking for it reloads the visible page, and a user
// record written over an existing one updates that user's row.
class UserManageDelegate : public HelperEventDelegate
{
public:
    explicit UserManageDelegate(usermanage *page) : m_page(page) {}

    int dataTypeMask() override { return addDataTypeToMask(0, 0); }
    bool ignoreReadEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override { return QStringLiteral("UserManageDelegate"); }

private:
    void onSession(const pDataObj &session);
    void onReplaced(const pDataObj &user);

    QPointer<usermanage> m_page;
};

}

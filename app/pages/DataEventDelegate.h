#pragma once

#include "common/TimerCallback.h"
#include "server/HelperEventDelegate.h"

#include <QPointer>

class devicelistmanager;

namespace _devicelistmanager {

// Keeps the device-list page current from storage events: session records
// lock and unlock the group table, single records patch the tables, and
// whatever needs a reload is coalesced into one reload 1000 ms after the
// last event that asked for it.
class DataEventDelegate : public HelperEventDelegate
{
public:
    explicit DataEventDelegate(devicelistmanager *page);

    int dataTypeMask() override;
    bool ignoreCheckEvent() override { return true; }
    bool ignoreReadEvent() override { return false; }
    bool ignoreWriteEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override { return QStringLiteral("DataEventDelegate"); }

private:
    static void applyPendingRefresh(void *data);
    void startPending();
    bool isShownOwner(const QString &owner, bool publicBased) const;

    void onSession(const pDataObj &record);
    void onUser(const pDataObj &record, int event);
    void onGroup(const pDataObj &record, int event, bool publicBased);
    void onDevice(const pDataObj &record, int event, bool publicBased);
    void onOwnership(const pDataObj &record, int event, bool publicBased);
    int deviceRowByDN(const QString &dn) const;
    void changeCount(int row, int delta);

    QPointer<devicelistmanager> m_page;
    QString m_sessionUser;
    bool m_ignore = false;
    TimerCallback m_pending;
    bool m_reload = false;
    bool m_refreshDevices = false;
};

}

/*
 * Keeps the device-list page in step with storage events, reaching the page through a QPointer so
 * that a destroyed page silences it. Session records toggle the group table and set m_ignore,
 * which drops record events from a write session's Start to its End. User, group, device and
 * ownership records patch the owner list, the group table and the device table in place. Changes
 * that cannot be patched set m_reload or m_refreshDevices and restart m_pending, whose callback
 * then runs one init() or refreshDeviceList() and clears both flags.
 */
#include "app/pages/DataEventDelegate.h"

#include "app/pages/AbstractGroupItems.h"
#include "app/pages/PrivTableWidgetItem.h"
#include "app/pages/devicelistmanager.h"
#include "model/AccessSessionData.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "server/StorageAccessHelper.h"

#include <QComboBox>
#include <QDebug>
#include <QTableWidget>

namespace _devicelistmanager {

namespace {
constexpr int kCreated = 0;
constexpr int kChanged = 1;
constexpr int kDeleted = 2;
constexpr int kSession = 9;
// Only a read session's End that carries this option value goes on to check the refresh hints.
constexpr int kReservedOpt = 255;
const QString kPageName = QStringLiteral("devicelistmanager");
}

DataEventDelegate::DataEventDelegate(devicelistmanager *page) : m_page(page)
{
    // The static timer callback receives this delegate as its data pointer and reaches the flags
    // through it.
    m_pending.callback = &DataEventDelegate::applyPendingRefresh;
    m_pending.data = this;
}

int DataEventDelegate::dataTypeMask() { return addDataTypeToMask(4, 0); }

void DataEventDelegate::applyPendingRefresh(void *data)
{
    auto *self = static_cast<DataEventDelegate *>(data);
    // A full reload wins when both were requested; the flags are cleared even when the page is
    // gone, so the next timer run starts clean.
    if (self->m_page) {
        if (self->m_reload)
            self->m_page->init();
        else if (self->m_refreshDevices)
            self->m_page->refreshDeviceList();
    }
    self->m_reload = false;
    self->m_refreshDevices = false;
}

void DataEventDelegate::startPending()
{
    // Restarting the timer on each request pushes the refresh to 1000 ms after the newest one, so
    // a burst of requests yields one refresh.
    m_pending.count = 1;
    m_pending.timer.start(1000);
}

bool DataEventDelegate::isShownOwner(const QString &owner, bool publicBased) const
{
    // A public-based record counts as shown only while the public domain entry is selected in the
    // owner list.
    const QString shown = m_page->ownerList()->currentText();
    if (publicBased)
        return shown == QLatin1String(devicelistmanager::kPublicDomain);
    return shown == owner;
}

void DataEventDelegate::onEvent(pDataObj obj, int event, bool public_based, int)
{
    if (!m_page || !obj)
        return;
    if (event == kSession && AccessSessionData::castDataObj(obj)) {
        onSession(obj);
        return;
    }
    if (m_ignore || event < kCreated || event > kDeleted)
        return;
    const QString type = obj->typeName();
    if (type == QLatin1String(UserData::kTypeName))
        onUser(obj, event);
    else if (type == QLatin1String(GroupData::kTypeName))
        onGroup(obj, event, public_based);
    else if (type == QLatin1String(DeviceData::kTypeName))
        onDevice(obj, event, public_based);
    else if (type == QLatin1String(Ownership::kTypeName))
        onOwnership(obj, event, public_based);
}

void DataEventDelegate::onSession(const pDataObj &record)
{
    const bool start = record->value(AccessSessionData::e_StartEnd) == QLatin1String("Start");
    const bool read = record->value(AccessSessionData::e_ReadWrite) == QLatin1String("Read");
    AbstractGroupItems *groups = m_page->groupItems();
    const StorageAccessHelper::SessionCustomData hints(record->value(AccessSessionData::e_CustomData));
    if (read && start) {
        qDebug() << "DataEventDelegate read session start";
        groups->setEnabled(false);
    } else if (read) {
        qDebug() << "DataEventDelegate read session end";
        groups->setEnabled(true);
        if (record->value(AccessSessionData::e_Opt).toInt() != kReservedOpt)
            return;
        if (hints.refreshUserListRequested())
            m_page->refreshUserList(m_page->floatingWidget() == nullptr);
        else if (hints.refreshDeviceListRequested())
            m_page->refreshDeviceList();
    } else if (start) {
        groups->setEnabled(false);
        m_sessionUser = record->value(AccessSessionData::e_UserName);
        const QString destination = hints.value(StorageAccessHelper::SessionCustomData::e_DestinationHint);
        // An empty destination hint keeps the page listening; any destination other than this page
        // silences record events until the session's End.
        m_ignore = !destination.isEmpty() && destination != kPageName;
        qDebug() << "devicelistmanager DataEventDelegate lock data" << m_sessionUser << "ignore"
                 << (m_ignore ? "true" : "false");
    } else {
        groups->setEnabled(true);
        // The End of a followed write session always schedules a full reload, even after in-place
        // patches.
        if (!m_ignore) {
            m_reload = true;
            startPending();
        }
        m_ignore = false;
    }
}

void DataEventDelegate::onUser(const pDataObj &record, int event)
{
    QComboBox *owners = m_page->ownerList();
    const QString name = record->value(UserData::e_user_name);
    const QString credential = record->value(UserData::e_credential);
    if (event == kCreated) {
        owners->addItem(name, credential);
        return;
    }
    if (event == kChanged) {
        // Index 0 is never compared, so it survives any user's change or deletion; every entry
        // with the name gets the new credential.
        for (int i = 1; i < owners->count(); ++i) {
            if (owners->itemText(i) == name)
                owners->setItemData(i, credential);
        }
        return;
    }
    // Deleting the user whose data is shown falls back to entry 0 and schedules a full reload.
    if (owners->currentText() == name) {
        owners->setCurrentIndex(0);
        m_reload = true;
        startPending();
    }
    for (int i = 1; i < owners->count(); ++i) {
        if (owners->itemText(i) == name) {
            owners->removeItem(i);
            break;
        }
    }
}

void DataEventDelegate::onGroup(const pDataObj &record, int event, bool publicBased)
{
    const UIGroupInfo info = UIGroupInfo::fromGroup(record);
    // The listener hears every group event, whatever owner is shown; the table is patched only for
    // the shown owner.
    if (UIGroupEventDelegate *listener = m_page->groupEventDelegate()) {
        if (event == kCreated)
            listener->onNew(info.owner, publicBased, info);
        else if (event == kChanged)
            listener->onValueChanged(info.owner, publicBased, info);
        else
            listener->onDelete(info.owner, publicBased, info);
    }
    if (!isShownOwner(info.owner, publicBased))
        return;
    AbstractGroupItems *groups = m_page->groupItems();
    if (event == kCreated) {
        const int row = groups->rowCount();
        groups->insertGroup(row, record);
        groups->setText(row, 1, QStringLiteral("0"));
        return;
    }
    const int row = groups->findRow(record);
    if (event == kChanged) {
        if (row < 0)
            return;
        groups->setText(row, 0, info.name);
        groups->setText(row, 2, info.description);
        m_reload = true;
        startPending();
        return;
    }
    // Selecting row 0 first keeps a valid selection once the current group's row is removed.
    if (row >= 0 && row == groups->currentRow())
        groups->selectRow(0);
    groups->removeRow(row);
}

int DataEventDelegate::deviceRowByDN(const QString &dn) const
{
    QTableWidget *table = m_page->deviceTable();
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto *item = dynamic_cast<PrivTableWidgetItem *>(table->item(row, 0));
        if (item && item->record() && item->record()->value(DeviceData::e_DN) == dn)
            return row;
    }
    return -1;
}

void DataEventDelegate::changeCount(int row, int delta)
{
    AbstractGroupItems *groups = m_page->groupItems();
    const int count = groups->text(row, 1).toInt();
    // Counts never fall below zero: text "0" with delta -1 stays "0", while "3" with +1 becomes
    // "4".
    if (delta < 0 && count == 0)
        return;
    groups->setText(row, 1, QString::number(count + delta));
}

void DataEventDelegate::onDevice(const pDataObj &record, int event, bool publicBased)
{
    if (!isShownOwner(record->value(DeviceData::e_owner), publicBased))
        return;
    AbstractGroupItems *groups = m_page->groupItems();
    QTableWidget *table = m_page->deviceTable();
    if (event == kCreated) {
        // Row 0 counts every created or deleted device of the shown owner; a new device row is
        // added only while the current group row reads kAllDevices.
        changeCount(0, 1);
        if (groups->text(groups->currentRow(), 0) == QLatin1String(devicelistmanager::kAllDevices))
            devicelistmanager::appendDeviceRow(table, record);
        return;
    }
    const int row = deviceRowByDN(record->value(DeviceData::e_DN));
    if (event == kChanged) {
        if (row >= 0) {
            // Sorting is paused while the cells are rewritten, since a sorting QTableWidget may
            // move the row between item writes, and is then restored as it was.
            const bool sorting = table->isSortingEnabled();
            table->setSortingEnabled(false);
            devicelistmanager::setDeviceRow(table, row, record);
            table->setSortingEnabled(sorting);
        }
        return;
    }
    changeCount(0, -1);
    if (row >= 0)
        table->removeRow(row);
}

void DataEventDelegate::onOwnership(const pDataObj &record, int event, bool publicBased)
{
    if (event == kChanged || record->value(Ownership::e_mapping_type).toInt() != Ownership::kGroupDeviceMapping
        || !isShownOwner(record->value(Ownership::e_owner), publicBased))
        return;
    AbstractGroupItems *groups = m_page->groupItems();
    const QString tag = record->value(Ownership::e_owner_tag);
    int row = groups->findRowByName(tag);
    if (row >= 0) {
        // A deletion lowers the group's count; a creation raises it only when e_swp_owner_tag is
        // empty.
        if (event == kDeleted)
            changeCount(row, -1);
        else if (record->value(Ownership::e_swp_owner_tag).isEmpty())
            changeCount(row, 1);
        if (groups->text(groups->currentRow(), 0) == tag) {
            m_refreshDevices = true;
            startPending();
        }
        return;
    }
    // A tag that names no group row is pursued only for deletions, by looking the group up by its
    // owner DN.
    if (event != kDeleted)
        return;
    row = groups->findRowByDN(record->value(Ownership::e_owner_DN));
    // With no row for that DN either, only a full reload is scheduled; otherwise that row's count
    // drops and the device list is refreshed.
    if (row < 0) {
        m_reload = true;
    } else {
        changeCount(row, -1);
        m_refreshDevices = true;
    }
    startPending();
}

}

#pragma once

#include "app/pages/UIGroupEventDelegate.h"
#include "model/UserData.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLightBoxWidget;
class QTableWidget;
class QVBoxLayout;
class ToastDelegate;

namespace _devicelistmanager {
class AbstractGroupItems;
class DataEventDelegate;
}

// The central page: the shown owner's device groups and, for the selected
// group, its devices. Reads go through the pages' storage queue; between
// reads storage events keep the tables current. Other pages float over it.
class devicelistmanager : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kPublicDomain = "Public Domain";
    static constexpr const char *kAllDevices = "All Devices";

    explicit devicelistmanager(QWidget *parent = nullptr);
    ~devicelistmanager() override;

    // Queues a reload of the shown owner's groups and devices: 0 when
    // queued, else the queue's negative status.
    int init();

    // Not owned; told about loaded, created, changed and deleted groups.
    void setGroupEventDelegate(UIGroupEventDelegate *delegate) { m_groupEvents = delegate; }
    UIGroupEventDelegate *groupEventDelegate() const { return m_groupEvents; }

    void showFloatingWidget(QWidget *page);
    QWidget *floatingWidget() const { return m_floating; }
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Used by the completions and the event delegate.
    QComboBox *ownerList() const { return m_owners; }
    QTableWidget *deviceTable() const { return m_devices; }
    _devicelistmanager::AbstractGroupItems *groupItems() const { return m_groupItems.get(); }
    void loadAll(const QList<pDataObj> &records);
    void loadDevices(const QList<pDataObj> &records);
    void loadOwners(const QList<pDataObj> &users, bool initAfter);
    enum class FailedRead { GroupsAndDevices, Devices, Users };
    // A read failed: said under the groups' table (under the devices' for
    // the shown group's devices) until a full reload succeeds.
    void showReadFailure(int status, FailedRead read);
    // The owner's name as storage knows it: the private user's marker for
    // the shared data.
    static QString storageOwner(const QString &ownerText);
    static void setDeviceRow(QTableWidget *table, int row, const pDataObj &device);
    static void appendDeviceRow(QTableWidget *table, const pDataObj &device);

public slots:
    void refreshUserList(bool init_after);
    void refreshUserList() { refreshUserList(false); }
    void refreshDeviceList();
    void on_cbDevListOwner_currentIndexChanged(int index);
    void on_tbGroupList_itemSelectionChanged();

signals:
    void onFloatingWidgetHide(QWidget *widget);

private:
    struct Shown
    {
        UserCredentialPair credentials;
        bool publicBased = false;
    };
    Shown shownOwner() const;
    void setupForm();
    void setupTables();
    QString hints() const;

    QComboBox *m_owners = nullptr;
    QTableWidget *m_groups = nullptr;
    QTableWidget *m_devices = nullptr;
    QLabel *m_groupMsg = nullptr;
    QLabel *m_deviceMsg = nullptr;
    QLightBoxWidget *m_overlay = nullptr;
    QVBoxLayout *m_overlayLayout = nullptr;
    QPointer<QWidget> m_floating;
    std::unique_ptr<_devicelistmanager::AbstractGroupItems> m_groupItems;
    std::unique_ptr<ToastDelegate> m_groupToast;
    std::unique_ptr<ToastDelegate> m_deviceToast;
    _devicelistmanager::DataEventDelegate *m_events = nullptr;
    UIGroupEventDelegate *m_groupEvents = nullptr;
    QTimer m_refreshTimer;
    bool m_fillingGroups = false;
    bool m_fillingOwners = false;
};

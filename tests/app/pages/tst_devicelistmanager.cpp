#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/pages/PrivTableWidgetItem.h"
#include "app/pages/devicelistmanager.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "server/PrivateUserCredentials.h"
#include "server/StorageLock.h"
#include "storage/LocalStorage.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>

#include <memory>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
// Used only to create the power user in initTestCase; the writes themselves go out with
// PrivateUserCredentials.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};

// The description is the name plus " screens", so Hall yields "Hall screens", which the first test
// reads from column 2.
pDataObj makeGroup(const QString &name)
{
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, name);
    group->setValue(GroupData::e_description, name + QStringLiteral(" screens"));
    return group;
}

pDataObj makeDevice(const QString &ip)
{
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, ip);
    device->setValue(DeviceData::e_device_id, QStringLiteral("id-") + ip);
    device->setValue(DeviceData::e_device_name, QStringLiteral("name-") + ip);
    device->setValue(DeviceData::e_device_type, QStringLiteral("Other"));
    return device;
}

// The owner tag holds the group name and the member tag the device ip, so a tie names its records
// by those values.
pDataObj makeTie(const QString &group, const QString &ip)
{
    auto tie = QSharedPointer<Ownership>::create();
    tie->setValue(Ownership::e_owner_tag, group);
    tie->setValue(Ownership::e_member_tag, ip);
    tie->setValue(Ownership::e_mapping_type, QStringLiteral("2"));
    return tie;
}

// Records each delegate callback as text so tests can compare whole lists instead of inspecting
// UIGroupInfo.
struct GroupListener : UIGroupEventDelegate
{
    void onLoad(QString owner, bool publicBased, QList<UIGroupInfo> groups) override
    {
        // A load for the private user over shared data with Lobby and Hall gives
        // "<user>/public/2"; the group table itself has three rows because of its All Devices row.
        loads.append(owner + (publicBased ? "/public/" : "/own/") + QString::number(groups.size()));
    }
    void onNew(QString, bool, UIGroupInfo group) override { created.append(group.name); }
    void onDelete(QString, bool, UIGroupInfo group) override { deleted.append(group.name); }
    void onValueChanged(QString, bool, UIGroupInfo group) override { changed.append(group.name); }

    QStringList loads, created, deleted, changed;
};
}

// The device-list page in local mode, over a throw-away database written
// through the pages' own storage queue.
class TestDeviceListManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void firstLoadShowsSharedDataWithCounts();
    void writesOfAnotherHelperAppearWithoutRefresh();
    void writesAimedAtAnotherPageAreIgnored();
    void selectingAGroupShowsItsDevices();
    void floatingPageHideIsReported();
    void deletedGroupsAndDevicesLeaveTheTables();
    void failedReadOfTheUsersSaysSo();

private:
    // Writes as the private user into the shared data (only it may tie a
    // device to a shared group) and waits for the answer.
    void write(const QList<DataSetItem> &items, const QString &destination);
    // A missing item reads as an empty string, so callers can scan rows whose cells are not filled
    // yet.
    static QString cell(QTableWidget *table, int row, int column)
    {
        const QTableWidgetItem *item = table->item(row, column);
        return item ? item->text() : QString();
    }
    // Matches column 0 only and returns the first hit; -1 lets tests assert that a row is gone.
    static int rowOf(QTableWidget *table, const QString &name)
    {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (cell(table, row, 0) == name)
                return row;
        }
        return -1;
    }
    // Polls for up to 10 s until the group's row exists and its count column equals the given
    // text.
    bool waitForCount(const QString &group, const QString &count)
    {
        return QTest::qWaitFor([&] {
            const int row = rowOf(m_groups, group);
            return row >= 0 && cell(m_groups, row, 1) == count;
        }, 10000);
    }

    LocalModeFixture m_local;
    Log m_log;
    GroupListener m_listener;
    // Owns the page under test; m_groups and m_devices below are children found by object name and
    // live as long as it does.
    std::unique_ptr<devicelistmanager> m_page;
    QTableWidget *m_groups = nullptr;
    QTableWidget *m_devices = nullptr;
};

void TestDeviceListManager::initTestCase()
{
    QVERIFY(m_local.start(&m_log));

    // Waits on each write before the next, so the second session's ties only start once the groups
    // and devices they name are stored.
    QVERIFY(LocalModeFixture::createPowerUser(&m_log, kPower));

    write({{DataSet::e_write, makeGroup("Lobby")}, {DataSet::e_write, makeGroup("Hall")},
           {DataSet::e_write, makeDevice("10.0.0.1")}, {DataSet::e_write, makeDevice("10.0.0.2")},
           {DataSet::e_write, makeDevice("10.0.0.3")}},
          QStringLiteral("usermanage"));
    write({{DataSet::e_write, makeTie("Lobby", "10.0.0.1")}, {DataSet::e_write, makeTie("Lobby", "10.0.0.2")},
           {DataSet::e_write, makeTie("Hall", "10.0.0.3")}},
          QStringLiteral("usermanage"));

    m_page = std::make_unique<devicelistmanager>();
    m_page->setGroupEventDelegate(&m_listener);
    m_groups = m_page->findChild<QTableWidget *>(QStringLiteral("tbGroupList"));
    m_devices = m_page->findChild<QTableWidget *>(QStringLiteral("tbDeviceList"));
    QVERIFY(m_groups && m_devices);
    // Three rows: All Devices plus Lobby and Hall.
    QVERIFY(QTest::qWaitFor([&] { return m_groups->rowCount() == 3; }, 10000));
}

void TestDeviceListManager::cleanup()
{
    // Uses qWaitFor's default timeout; a queue that stays busy fails whichever test called this.
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
}

void TestDeviceListManager::write(const QList<DataSetItem> &items, const QString &destination)
{
    // The counter gives each write its own log name, so waitFor and find never match an earlier
    // write's entry.
    static int n = 0;
    const QString name = QStringLiteral("write %1").arg(++n);
    SequentialStorageAccessHelper helper;
    StorageAccessHelper::SessionCustomData hints;
    hints.setValue(StorageAccessHelper::SessionCustomData::e_SourceHint, QStringLiteral("test"));
    // An empty destination leaves the hint unset, which is how a write aimed at no page is made.
    if (!destination.isEmpty())
        hints.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, destination);
    helper.customData = hints.toString();
    const pAsyncResult result = helper.AuthAndWriteAsync(PrivateUserCredentials(), items, true, QString(), true);
    // A non-zero status at submission fails the test before any finished delegate is attached.
    QVERIFY(result && result->status == 0);
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
    QVERIFY(m_log.waitFor(name));
    QCOMPARE(m_log.find(name)->status, 0);
    // Every per-record code must be 0 as well as the overall status.
    for (int code : m_log.find(name)->codes)
        QCOMPARE(code, 0);
}

void TestDeviceListManager::firstLoadShowsSharedDataWithCounts()
{
    QCOMPARE(m_page->ownerList()->currentText(), QStringLiteral("Public Domain"));
    QVERIFY(m_page->ownerList()->isHidden());
    QCOMPARE(cell(m_groups, 0, 0), QStringLiteral("All Devices"));
    // All Devices counts devices: 3, while Lobby has 2 ties and Hall 1.
    QCOMPARE(cell(m_groups, 0, 1), QStringLiteral("3"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Lobby"), 1), QStringLiteral("2"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Hall"), 1), QStringLiteral("1"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Hall"), 2), QStringLiteral("Hall screens"));
    QCOMPARE(m_devices->rowCount(), 3);
    QVERIFY(rowOf(m_devices, "10.0.0.2") >= 0);
    QCOMPARE(cell(m_devices, rowOf(m_devices, "10.0.0.2"), 2), QStringLiteral("name-10.0.0.2"));
    QCOMPARE(m_listener.loads.last(),
             QString::fromLatin1(LocalStorage::kPrivateUserName) + QStringLiteral("/public/2"));
}

// A write aimed at no page in particular patches the tables from its
// events and reloads the page once its session ends.
void TestDeviceListManager::writesOfAnotherHelperAppearWithoutRefresh()
{
    // Taken before the writes so the later compare counts only the reloads this test causes.
    const int loads = m_listener.loads.size();
    write({{DataSet::e_write, makeGroup("Roof")}, {DataSet::e_write, makeDevice("10.0.0.4")}}, QString());
    // Checked as soon as the write returns, before any reload, so this 3→4 must come from patching
    // on events.
    QCOMPARE(cell(m_groups, 0, 1), QStringLiteral("4"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Roof"), 1), QStringLiteral("0"));
    QVERIFY(rowOf(m_devices, "10.0.0.4") >= 0);
    QCOMPARE(m_listener.created, QStringList{"Roof"});

    write({{DataSet::e_write, makeTie("Roof", "10.0.0.4")}, {DataSet::e_write, makeTie("Hall", "10.0.0.4")}},
          QString());
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Roof"), 1), QStringLiteral("1"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Hall"), 1), QStringLiteral("2"));

    // The reloads coalesce into one after the last session.
    QVERIFY(QTest::qWaitFor([&] { return m_listener.loads.size() > loads; }, 10000));
    // Waiting for the queue to go idle means any extra reload would already be counted, so exactly
    // one must remain.
    cleanup();
    QCOMPARE(m_listener.loads.size(), loads + 1);
    QCOMPARE(m_groups->rowCount(), 4);
    QCOMPARE(cell(m_groups, 0, 1), QStringLiteral("4"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Roof"), 1), QStringLiteral("1"));
    QCOMPARE(cell(m_groups, rowOf(m_groups, "Hall"), 1), QStringLiteral("2"));
}

// The records of a write aimed at another page are left to that page.
void TestDeviceListManager::writesAimedAtAnotherPageAreIgnored()
{
    write({{DataSet::e_write, makeDevice("10.0.0.5")}}, QStringLiteral("usermanage"));
    QCOMPARE(cell(m_groups, 0, 1), QStringLiteral("4"));
    QCOMPARE(rowOf(m_devices, "10.0.0.5"), -1);
    QVERIFY(m_groups->isEnabled());
}

void TestDeviceListManager::selectingAGroupShowsItsDevices()
{
    m_groups->selectRow(rowOf(m_groups, "Lobby"));
    QVERIFY(QTest::qWaitFor([&] { return m_devices->rowCount() == 2; }, 10000));
    QVERIFY(rowOf(m_devices, "10.0.0.1") >= 0);
    QVERIFY(rowOf(m_devices, "10.0.0.2") >= 0);

    m_groups->selectRow(0);
    QVERIFY(QTest::qWaitFor([&] { return m_devices->rowCount() == 5; }, 10000));
}

void TestDeviceListManager::floatingPageHideIsReported()
{
    QSignalSpy hidden(m_page.get(), &devicelistmanager::onFloatingWidgetHide);
    auto *floating = new QWidget;
    m_page->show();
    m_page->showFloatingWidget(floating);
    QCOMPARE(m_page->floatingWidget(), floating);
    QVERIFY(floating->isVisible());
    floating->hide();
    // Hiding is reported once, with the widget as argument, and the page then drops it.
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(hidden.first().first().value<QWidget *>(), floating);
    QVERIFY(!m_page->floatingWidget());
    floating->show();
    floating->hide();
    // Once detached, hiding again raises no signal, so the count stays 1.
    QCOMPARE(hidden.count(), 1);
}

void TestDeviceListManager::deletedGroupsAndDevicesLeaveTheTables()
{
    cleanup();
    const int deviceRow = rowOf(m_devices, "10.0.0.5");
    QVERIFY(deviceRow >= 0);
    // The record behind the row is deleted as-is instead of being rebuilt from its ip.
    const auto *deviceItem = dynamic_cast<_devicelistmanager::PrivTableWidgetItem *>(m_devices->item(deviceRow, 0));
    QVERIFY(deviceItem && deviceItem->record());
    const auto *groupItem =
        dynamic_cast<_devicelistmanager::PrivTableWidgetItem *>(m_groups->item(rowOf(m_groups, "Lobby"), 0));
    QVERIFY(groupItem && groupItem->record());

    const int before = cell(m_groups, 0, 1).toInt();
    write({{DataSet::e_delete, deviceItem->record()}}, QString());
    // All Devices drops by one at once, from events, as the page did when devices were added.
    QCOMPARE(cell(m_groups, 0, 1).toInt(), before - 1);
    QCOMPARE(rowOf(m_devices, "10.0.0.5"), -1);

    write({{DataSet::e_delete, groupItem->record()}}, QString());
    QCOMPARE(rowOf(m_groups, "Lobby"), -1);
    QCOMPARE(m_listener.deleted, QStringList{"Lobby"});
    QVERIFY(QTest::qWaitFor([&] { return m_groups->rowCount() == 3 && m_devices->rowCount() == 4; }, 10000));
}

// The page's first read is of the users (its owner list): when that read
// fails, the page names the users as what could not be read.
void TestDeviceListManager::failedReadOfTheUsersSaysSo()
{
    // Drains the queue first so no earlier work is running when the lock is taken.
    cleanup();
    // Storage refuses work begun on a thread that holds its lock: the
    // queue's read of the users, here, fails busy.
    StorageLock &lock = StorageLock::process();
    // Held by the test thread, so the new page's first read fails busy.
    QVERIFY(lock.lock());
    devicelistmanager page;
    auto *message = page.findChild<QLabel *>(QStringLiteral("lbGroupMsg"));
    QVERIFY(message);
    const bool said = QTest::qWaitFor([&] { return !message->text().isEmpty(); }, 10000);
    // Unlocked before asserting, so a failed wait does not leave the process lock held for later
    // tests.
    lock.unlock();
    QVERIFY(said);
    QCOMPARE(message->text(), QStringLiteral("The users could not be read: the DB Service was busy."));
    // Only the group label reports the failure; the device label stays empty.
    QVERIFY(page.findChild<QLabel *>(QStringLiteral("lbDeviceMsg"))->text().isEmpty());
}

QTEST_MAIN(TestDeviceListManager)
#include "tst_devicelistmanager.moc"

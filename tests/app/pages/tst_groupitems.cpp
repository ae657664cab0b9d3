/*
 * Tests GroupItems, a row helper over a QTableWidget that keeps a group record on each row. Before
 * every test, a fresh three-column table gets a row 0 with no record and the text "All Devices",
 * then the groups Lobby and Hall. The tests check which columns are filled and that each row's
 * record can be found again by DN or by name. They also check that out-of-range rows and columns
 * are ignored, and that UIGroupInfo copies a group's fields.
 */
#include "app/pages/GroupItems.h"
#include "app/pages/PrivTableWidgetItem.h"
#include "app/pages/UIGroupInfo.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"

#include <QTableWidget>
#include <QtTest>

using _devicelistmanager::GroupItems;
using _devicelistmanager::PrivTableWidgetItem;

namespace {

// Every group built here has the owner "owner1", which groupInfoFromRecord expects back.
pDataObj group(const QString &name, const QString &dn, const QString &description = QString())
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_DN, dn);
    record->setValue(GroupData::e_description, description);
    record->setValue(GroupData::e_owner, "owner1");
    return record;
}

}

class TestGroupItems : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test slot, so every test starts from the same three rows: 0 with no record,
    // 1 Lobby (dn-1), 2 Hall (dn-2).
    void init()
    {
        m_table.reset(new QTableWidget(0, 3));
        m_items.reset(new GroupItems(m_table.data()));
        m_items->insertGroup(0, pDataObj());
        m_items->setText(0, 0, "All Devices");
        m_items->insertGroup(1, group("Lobby", "dn-1", "first floor"));
        m_items->insertGroup(2, group("Hall", "dn-2"));
    }

    void insertedRowsCarryTheRecord()
    {
        QCOMPARE(m_items->rowCount(), 3);
        QCOMPARE(m_items->text(1, 0), QString("Lobby"));
        // Column 1 is left empty on insertion; only setText fills it, as
        // outOfRangeCellsAreHarmless shows.
        QCOMPARE(m_items->text(1, 1), QString());
        QCOMPARE(m_items->text(1, 2), QString("first floor"));
        auto *item = dynamic_cast<PrivTableWidgetItem *>(m_table->item(1, 0));
        QVERIFY(item);
        QCOMPARE(GroupData::castDataObj(item->record())->value(GroupData::e_DN), QString("dn-1"));
        auto *first = dynamic_cast<PrivTableWidgetItem *>(m_table->item(0, 0));
        QVERIFY(first && !first->record());
    }

    void insertOutOfRangeIsIgnored()
    {
        m_items->insertGroup(-1, group("X", "dn-x"));
        // With 3 rows, -1 and 4 are refused, while 3 (equal to rowCount) appends.
        m_items->insertGroup(4, group("Y", "dn-y"));
        QCOMPARE(m_items->rowCount(), 3);
        m_items->insertGroup(3, group("Z", "dn-z"));
        QCOMPARE(m_items->text(3, 0), QString("Z"));
    }

    void findByDN()
    {
        QCOMPARE(m_items->findRowByDN("dn-2"), 2);
        QCOMPARE(m_items->findRowByDN("missing"), -1);
        // Matching goes by DN alone: a record named "other name" with dn-1 still finds row 1.
        QCOMPARE(m_items->findRow(group("other name", "dn-1")), 1);
        // Row 0 holds no record and never matches, not even an empty DN.
        QCOMPARE(m_items->findRowByDN(QString()), -1);
        // A record that is not a group finds no row.
        QCOMPARE(m_items->findRow(QSharedPointer<DeviceData>::create()), -1);
    }

    void findByNameIncludesTheFirstRow()
    {
        QCOMPARE(m_items->findRowByName("All Devices"), 0);
        QCOMPARE(m_items->findRowByName("Hall"), 2);
        // Name lookup is case-sensitive: "hall" does not match "Hall".
        QCOMPARE(m_items->findRowByName("hall"), -1);
    }

    void outOfRangeCellsAreHarmless()
    {
        QCOMPARE(m_items->text(7, 0), QString());
        QCOMPARE(m_items->text(-1, 0), QString());
        m_items->setText(7, 1, "5");
        m_items->removeRow(7);
        m_items->selectRow(7);
        QCOMPARE(m_items->rowCount(), 3);
        m_items->setText(2, 1, "5");
        QCOMPARE(m_items->text(2, 1), QString("5"));
    }

    void selectRemoveAndClear()
    {
        QCOMPARE(m_items->currentRow(), -1);
        m_items->selectRow(2);
        QCOMPARE(m_items->currentRow(), 2);
        // Removing Lobby shifts Hall up from row 2 to row 1.
        m_items->removeRow(1);
        QCOMPARE(m_items->rowCount(), 2);
        QCOMPARE(m_items->findRowByDN("dn-2"), 1);
        m_items->clear();
        QCOMPARE(m_items->rowCount(), 0);
    }

    void setEnabledSwitchesTheTable()
    {
        m_items->setEnabled(false);
        QVERIFY(!m_table->isEnabled());
        m_items->setEnabled(true);
        QVERIFY(m_table->isEnabled());
    }

    void groupInfoFromRecord()
    {
        const UIGroupInfo info = UIGroupInfo::fromGroup(group("Lobby", "dn-1", "first floor"));
        QCOMPARE(info.name, QString("Lobby"));
        QCOMPARE(info.description, QString("first floor"));
        QCOMPARE(info.owner, QString("owner1"));
        QCOMPARE(info.DN, QString("dn-1"));
        // A record that is not a group yields an info with an empty name.
        QVERIFY(UIGroupInfo::fromGroup(QSharedPointer<DeviceData>::create()).name.isEmpty());
    }

private:
    QScopedPointer<QTableWidget> m_table;
    QScopedPointer<GroupItems> m_items;
};

QTEST_MAIN(TestGroupItems)
#include "tst_groupitems.moc"

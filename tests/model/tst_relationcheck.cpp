/*
 * Tests the relation checks that decide, item by item, whether a data-set item relates to an
 * anchor: a group name, a device IP or a batch descriptor. The group and device checks learn DNs
 * and member tags from items they accept, so a later item can become related through an earlier
 * one; markRelatedItems returns one flag per item, in order. The helpers build write items, and
 * group and device default their DN to "NULL", which the checks do not learn from.
 */
#include "model/BatchDescriptorData.h"
#include "model/BatchRelationCheck.h"
#include "model/DeviceData.h"
#include "model/DeviceDataRelationCheck.h"
#include "model/GroupData.h"
#include "model/GroupDataRelationCheck.h"
#include "model/Ownership.h"
#include "model/UserData.h"

#include <QtTest>

namespace {
DataSetItem group(const QString &name, const QString &dn = QStringLiteral("NULL"))
{
    pDataObj record(new GroupData);
    record->setValueAt(GroupData::e_group_name, name);
    record->setValueAt(GroupData::e_DN, dn);
    return {DataSet::e_write, record};
}

DataSetItem device(const QString &ip, const QString &dn = QStringLiteral("NULL"))
{
    pDataObj record(new DeviceData);
    record->setValueAt(DeviceData::e_ip, ip);
    record->setValueAt(DeviceData::e_DN, dn);
    return {DataSet::e_write, record};
}

// Every tie carries mapping type "2"; the member DN stays a null string unless given.
DataSetItem tie(const QString &ownerTag, const QString &ownerDN, const QString &memberTag,
                const QString &memberDN = QString())
{
    pDataObj record(new Ownership);
    record->setValueAt(Ownership::e_owner_tag, ownerTag);
    record->setValueAt(Ownership::e_owner_DN, ownerDN);
    record->setValueAt(Ownership::e_member_tag, memberTag);
    record->setValueAt(Ownership::e_member_DN, memberDN);
    record->setValueAt(Ownership::e_mapping_type, QStringLiteral("2"));
    return {DataSet::e_write, record};
}

// User items differ only in their option, which the batch check compares.
DataSetItem user(int opt)
{
    return {opt, pDataObj(new UserData)};
}
}

class TestRelationCheck : public QObject
{
    Q_OBJECT

private slots:
    // A tie whose owner DN equals the DN learnt from group G is related, even when the tie comes
    // first. A tie owned by G teaches its member tag, so another tie with member D1 is related but
    // one with D2 is not. A second group sharing G's learnt DN is related too, while devices and
    // users never are.
    void groupCheck_data()
    {
        QTest::addColumn<DataSetItemList>("items");
        QTest::addColumn<QList<bool>>("flags");
        using B = QList<bool>;

        QTest::newRow("ownership before its group, learnt in second pass")
            << DataSetItemList{tie("X", "5", "D1"), group("G", "5")} << B{true, true};
        QTest::newRow("group without DN teaches nothing")
            << DataSetItemList{group("G"), tie("X", "5", "D1")} << B{true, false};
        QTest::newRow("member tag learnt from owner tie")
            << DataSetItemList{tie("G", "", "D1"), tie("Y", "", "D1"), tie("Y", "", "D2")} << B{true, true, false};
        QTest::newRow("empty member tag before any owner tie")
            << DataSetItemList{tie("Y", "", "")} << B{true};
        QTest::newRow("other group with learnt DN")
            << DataSetItemList{group("G", "5"), group("H", "5"), group("I", "6")} << B{true, true, false};
        QTest::newRow("devices and users never")
            << DataSetItemList{device("G"), user(DataSet::e_write), group("G")} << B{false, false, true};
        QTest::newRow("empty list") << DataSetItemList() << B();
    }

    void groupCheck()
    {
        QFETCH(DataSetItemList, items);
        QFETCH(QList<bool>, flags);
        GroupDataRelationCheck check(QStringLiteral("G"));
        // The group check reports kind 1, matching dataObjKind for groups.
        QCOMPARE(check.kind(), 1);
        QCOMPARE(markRelatedItems(check, items), flags);
    }

    void groupCheckFirstPassAlone()
    {
        // Asked once, the ownership before its group is not yet related.
        GroupDataRelationCheck check(QStringLiteral("G"));
        // Asked item by item, a check knows only what earlier items taught: the tie turns related
        // only after group G has taught DN "5".
        QVERIFY(!check.isRelated(tie("X", "5", "D1")));
        QVERIFY(check.isRelated(group("G", "5")));
        QVERIFY(check.isRelated(tie("X", "5", "D1")));
    }

    // A tie is related when its member tag is the device IP or its member DN was learnt from that
    // device; a tie seen before the device stays unrelated here. Unlike groups, a second device
    // sharing the learnt DN is not related.
    void deviceCheck_data()
    {
        QTest::addColumn<DataSetItemList>("items");
        QTest::addColumn<QList<bool>>("flags");
        using B = QList<bool>;

        QTest::newRow("tie by member tag") << DataSetItemList{tie("G", "", "10.0.0.1"), tie("G", "", "10.0.0.2")}
                                           << B{true, false};
        QTest::newRow("tie by learnt DN")
            << DataSetItemList{device("10.0.0.1", "7"), tie("G", "", "other", "7")} << B{true, true};
        QTest::newRow("single pass")
            << DataSetItemList{tie("G", "", "other", "7"), device("10.0.0.1", "7")} << B{false, true};
        QTest::newRow("other device with learnt DN")
            << DataSetItemList{device("10.0.0.1", "7"), device("10.0.0.2", "7")} << B{true, false};
        QTest::newRow("groups never") << DataSetItemList{group("10.0.0.1")} << B{false};
    }

    void deviceCheck()
    {
        QFETCH(DataSetItemList, items);
        QFETCH(QList<bool>, flags);
        DeviceDataRelationCheck check(QStringLiteral("10.0.0.1"));
        QCOMPARE(check.kind(), 2);
        QCOMPARE(markRelatedItems(check, items), flags);
    }

    // With a descriptor of type "User" and option e_write, only user items with that same option
    // are related; a delete user, a group and the descriptor's own item are not.
    void batchCheck()
    {
        pDataObj descriptor(new BatchDescriptorData);
        descriptor->setValueAt(BatchDescriptorData::e_type, QStringLiteral("User"));
        BatchRelationCheck check(DataSet::e_write, descriptor);
        QCOMPARE(check.kind(), 0);
        const DataSetItemList items = {user(DataSet::e_write), user(DataSet::e_delete), group("G"),
                                       {DataSet::e_write, descriptor}};
        QCOMPARE(markRelatedItems(check, items), (QList<bool>{true, false, false, false}));
    }

    void anchorCanBeSetLater()
    {
        GroupDataRelationCheck check(QStringLiteral("G"));
        // A check made from a name alone has no anchor: option -1 and a null record.
        QCOMPARE(check.anchorOpt(), -1);
        QVERIFY(check.anchor().isNull());
        const DataSetItem anchor = group("G");
        // setAnchor replaces the option and record afterwards, and matching against ties owned by
        // G goes on as before.
        check.setAnchor(DataSet::e_check, anchor.data);
        QCOMPARE(check.anchorOpt(), int(DataSet::e_check));
        QCOMPARE(markRelatedItems(check, {tie("G", "", "D")}), QList<bool>{true});
    }
};

QTEST_GUILESS_MAIN(TestRelationCheck)
#include "tst_relationcheck.moc"

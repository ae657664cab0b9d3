/*
 * Checks GroupVisibility, which a reader's user record turns into a set of hidden group DNs. The
 * reader's profile carries a data access policy and, inside its app data, a comma-separated
 * hidden-group setting. Tests cover the exclude filter built for reads, the filtering of already
 * read records, and the filtering of pending changes judged against stored shared data. Small
 * helpers build groups, devices and group-device ties, and storedData gives one fixed layout where
 * group 9 "B" is the hidden one.
 */
#include "server/GroupVisibility.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/GroupVisibleParam.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"

#include "RecordLabels.h"

#include <QtTest>

namespace {
pDataObj group(const QString &dn, const QString &name)
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_DN, dn);
    record->setValue(GroupData::e_group_name, name);
    return record;
}

pDataObj device(const QString &dn, const QString &ip)
{
    auto record = QSharedPointer<DeviceData>::create();
    record->setValue(DeviceData::e_DN, dn);
    record->setValue(DeviceData::e_ip, ip);
    return record;
}

// A group-device tie; DNs may be left empty (a tie written by tags).
pDataObj tie(const QString &groupDn, const QString &groupName, const QString &deviceDn,
             const QString &ip)
{
    // The DNs are set after tieByTags so the same helper yields both DN-linked ties and, with
    // empty strings, ties known only by group name and device IP.
    pDataObj record = tieByTags(groupName, ip, QString());
    record->setValueAt(Ownership::e_owner_DN, groupDn);
    record->setValueAt(Ownership::e_member_DN, deviceDn);
    return record;
}

// hiddenDNs is the raw comma-separated setting; it is serialized into the profile's app data, and
// the profile into the user's profile field, the form ofReader reads back.
UserData reader(const QString &policy, const QString &hiddenDNs)
{
    GroupVisibleParam visibility;
    visibility.setValue(GroupVisibleParam::e_GroupVisibleSetting, hiddenDNs);
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_DataAccessPolicy, policy);
    profile.setValue(UserProfileParam::e_AppData, visibility.toString(true));
    UserData user;
    user.setValue(UserData::e_user_name, "reader");
    user.setValue(UserData::e_profile, profile.toString(true));
    return user;
}

// Stored shared data: groups 4 "A" (visible) and 9 "B" (hidden); device 1
// in B only, device 2 in A and B, device 3 in no group.
DataObjList storedData()
{
    return {group("4", "A"),
            group("9", "B"),
            device("1", "10.0.0.1"),
            device("2", "10.0.0.2"),
            device("3", "10.0.0.3"),
            tie("9", "B", "1", "10.0.0.1"),
            tie("4", "A", "2", "10.0.0.2"),
            tie("9", "B", "2", "10.0.0.2")};
}
}

// The group visibility of "Pub" readers, judged on reads and on changes.
class TestGroupVisibility : public QObject
{
    Q_OBJECT

private slots:
    void readers_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("filterValues");
        // An empty policy behaves like "Pub"; empty parts from stray commas are dropped; "Priv"
        // and an empty setting yield no filter at all.
        QTest::newRow("Pub") << "Pub" << "4,9" << QStringList {"4", "9"};
        QTest::newRow("empty policy reads as Pub") << "" << "9" << QStringList {"9"};
        QTest::newRow("empty parts ignored") << "Pub" << ",9," << QStringList {"9"};
        QTest::newRow("Priv sees everything") << "Priv" << "9" << QStringList {};
        QTest::newRow("no setting") << "Pub" << "" << QStringList {};
    }

    void readers()
    {
        QFETCH(QString, policy);
        QFETCH(QString, setting);
        QFETCH(QStringList, filterValues);
        const GroupVisibility visibility = GroupVisibility::ofReader(reader(policy, setting));
        // hidesAny is true exactly when the read filter has values to exclude.
        QCOMPARE(visibility.hidesAny(), !filterValues.isEmpty());
        const DataFilter filter = visibility.readFilter();
        QCOMPARE(filter.values, filterValues);
        // A non-empty filter excludes by group DN; otherwise the filter must be wholly empty.
        if (!filterValues.isEmpty()) {
            QCOMPARE(filter.attribute, int(DataFilter::e_groupDN));
            QCOMPARE(filter.mode, int(DataFilter::e_exclude));
        } else {
            QVERIFY(filter.isEmpty());
        }
    }

    // A group-filtered read that selected both groups keeps the visible
    // group with its devices; a device of the hidden group shows only when
    // it is in a visible group too.
    void visibleRecordsOfAFilteredRead()
    {
        // Device 2 appears twice, once per group it belongs to, as a group-filtered read returns
        // it.
        const DataObjList read {group("4", "A"), device("2", "10.0.0.2"),
                                tie("4", "A", "2", "10.0.0.2"), group("9", "B"),
                                device("1", "10.0.0.1"), device("2", "10.0.0.2"),
                                tie("9", "B", "1", "10.0.0.1"), tie("9", "B", "2", "10.0.0.2")};
        const GroupVisibility visibility = GroupVisibility::ofReader(reader("Pub", "9"));
        QStringList labels;
        for (const pDataObj &record : visibility.visibleRecords(read))
            labels << labelOf(record);
        // Group B, device 1 and both B ties are dropped; the second copy of device 2 survives
        // because device 2 is also in the visible group A.
        QCOMPARE(labels, QStringList({"G A", "D 10.0.0.2", "T A>10.0.0.2", "D 10.0.0.2"}));
        // A default-constructed GroupVisibility hides nothing and returns every record.
        QCOMPARE(GroupVisibility().visibleRecords(read).size(), read.size());
    }

    void visibleChanges_data()
    {
        QTest::addColumn<pDataObj>("changed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("visible group") << group("4", "A") << true;
        // A hidden group is matched by DN even when renamed, and by name when its DN is empty.
        QTest::newRow("hidden group") << group("9", "B renamed") << false;
        QTest::newRow("hidden group by name only") << group("", "B") << false;
        QTest::newRow("device in the hidden group only") << device("1", "10.0.0.1") << false;
        QTest::newRow("device in both groups") << device("2", "10.0.0.2") << true;
        QTest::newRow("device in no group") << device("3", "10.0.0.3") << true;
        // Device 7 is not in storedData; it is hidden only because the same change list ties it to
        // B by tags.
        QTest::newRow("new device tied in the same changes") << device("7", "10.0.0.7") << false;
        QTest::newRow("tie to the visible group") << tie("4", "A", "2", "10.0.0.2") << true;
        QTest::newRow("tie to the hidden group") << tie("9", "B", "2", "10.0.0.2") << false;
        // A tie known only by group name still counts as a tie to the hidden group.
        QTest::newRow("tie to the hidden group by tags") << tie("", "B", "", "10.0.0.3") << false;
    }

    void visibleChanges()
    {
        QFETCH(pDataObj, changed);
        QFETCH(bool, shown);
        // The changes also place the new device 7 in the hidden group, by tags.
        const DataSetItemList changes {{DataSet::e_write, changed},
                                       {DataSet::e_write, tie("", "B", "", "10.0.0.7")}};
        const GroupVisibility visibility = GroupVisibility::ofReader(reader("Pub", "9"));
        // The second change, the tag tie to B, is always hidden for this reader, so at most the
        // checked change remains.
        const DataSetItemList visible = visibility.visibleChanges(changes, storedData());
        QCOMPARE(visible.size(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(visible.first().data, changed);
        // A "Priv" reader keeps both changes whatever the setting says.
        QCOMPARE(GroupVisibility::ofReader(reader("Priv", "9"))
                     .visibleChanges(changes, storedData())
                     .size(),
                 2);
    }
};

QTEST_GUILESS_MAIN(TestGroupVisibility)
#include "tst_groupvisibility.moc"

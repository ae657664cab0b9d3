/*
 * Checks the record classes built on DataObj: their default keys and values, how setters track
 * dirtiness against initial values, copying and comparison, kind detection and casting, ownership
 * selection, splitting a list by kind, meta-type registration and the masking of secret fields in
 * dump output. Data-driven cases build records through make, which wraps a new instance in the
 * shared pDataObj handle so that records of every kind fit one column type. Ownership rows come
 * from tie, which fills only the mapping type and both tags and leaves every other field at its
 * default.
 */
#include "model/AccessSessionData.h"
#include "model/BatchDescriptorData.h"
#include "model/DataObjTypeLists.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"

#include <QtTest>

namespace {
// Returns a default-constructed record of the given kind held by a pDataObj, so each row starts
// from the kind's own defaults.
template <typename Kind>
pDataObj make() { return pDataObj(new Kind); }

// Reaches the Ownership setters through castDataObj on the fresh handle; the handle, not the raw
// pointer, is returned so the record stays owned by the list it is put in.
pDataObj tie(const QString &mappingType, const QString &ownerTag, const QString &memberTag)
{
    auto obj = make<Ownership>();
    auto *o = Ownership::castDataObj(obj);
    o->setValue(Ownership::e_mapping_type, mappingType);
    o->setValue(Ownership::e_owner_tag, ownerTag);
    o->setValue(Ownership::e_member_tag, memberTag);
    return obj;
}

// Reads keys by index from 0 to count() - 1, so the list compared in defaults follows the record's
// own field order.
QStringList keysOf(const DataObj &obj)
{
    QStringList keys;
    for (int i = 0; i < obj.count(); ++i)
        keys << obj.key(i);
    return keys;
}

// Reads values in the same index order; QStringList comparison treats a null and an empty QString
// as equal, so the expected "" entries also match null defaults.
QStringList valuesOf(const DataObj &obj)
{
    QStringList values;
    for (int i = 0; i < obj.count(); ++i)
        values << obj.value(i);
    return values;
}
}

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a kind's type name, its keys in index order and its defaults. DN fields start
    // as the text "NULL", user_class starts at "2" next to login_info "Local User", and a batch
    // descriptor starts with type "None" and size "0".
    void defaults_data()
    {
        QTest::addColumn<pDataObj>("record");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("values");

        QTest::newRow("user") << make<UserData>() << "User"
            << QStringList{"user_name", "credential", "profile", "last_login", "login_info",
                           "user_class", "extension1"}
            << QStringList{"", "", "", "", "Local User", "2", ""};
        QTest::newRow("group") << make<GroupData>() << "Group"
            << QStringList{"group_name", "description", "owner", "modified_time", "DN", "extension1"}
            << QStringList{"", "", "", "", "NULL", ""};
        QTest::newRow("device") << make<DeviceData>() << "Device"
            << QStringList{"ip", "device_id", "device_name", "description", "wifi_mac", "lan_mac",
                           "device_type", "access_token", "owner", "modified_time", "DN",
                           "extension1"}
            << QStringList{"", "", "", "", "", "", "", "", "", "", "NULL", ""};
        // Ownership has eight regular fields followed by seven swp_ fields, fifteen keys in all,
        // and both DN and swp_DN default to "NULL".
        QTest::newRow("ownership") << make<Ownership>() << "Ownership"
            << QStringList{"owner_DN", "member_DN", "owner_tag", "member_tag", "mapping_type",
                           "owner", "DN", "extension1", "swp_owner_DN", "swp_member_DN",
                           "swp_owner_tag", "swp_member_tag", "swp_mapping_type", "swp_owner",
                           "swp_DN"}
            << QStringList{"", "", "", "", "", "", "NULL", "", "", "", "", "", "", "", "NULL"};
        QTest::newRow("session") << make<AccessSessionData>() << "AccessSession"
            << QStringList{"ID", "Opt", "StartEnd", "ReadWrite", "UserName", "UserToken",
                           "DataCount", "CustomData"}
            << QStringList{"", "", "", "", "", "", "", ""};
        QTest::newRow("batch") << make<BatchDescriptorData>() << "BatchDesc"
            << QStringList{"type", "size", "data"} << QStringList{"None", "0", ""};
    }

    // A fresh record must also show zero in both the inUse and inTransfer counters and must not be
    // dirty, so defaults never count as a change.
    void defaults()
    {
        QFETCH(pDataObj, record);
        QFETCH(QString, typeName);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, values);
        QCOMPARE(record->typeName(), typeName);
        QCOMPARE(keysOf(*record), keys);
        QCOMPARE(valuesOf(*record), values);
        QCOMPARE(record->inUse.load(), 0);
        QCOMPARE(record->inTransfer.load(), 0);
        QVERIFY(!record->isDirty());
    }

    // UserData has seven fields, indexes 0 to 6, so 7 and -1 fall outside; setValueAt ignores them
    // without marking the record dirty, and key or value lookups out of range return a null
    // string.
    void outOfRangeIndexesAreHarmless()
    {
        UserData user;
        user.setValueAt(7, QStringLiteral("x"));
        user.setValueAt(-1, QStringLiteral("x"));
        QVERIFY(!user.isDirty());
        QVERIFY(user.value(7).isNull());
        QVERIFY(user.key(-1).isNull());
    }

    // setValue marks the record dirty only when the new text differs from the current text, with
    // null and empty counted as equal; once set, the flag stays even after the old text is
    // restored, and only markClean clears it.
    void setterDirtiness()
    {
        GroupData group;
        group.setValue(GroupData::e_DN, QStringLiteral("NULL"));
        QVERIFY(!group.isDirty());
        group.setValue(GroupData::e_description, QString());
        QVERIFY2(!group.isDirty(), "null and empty text count as equal");
        group.setValue(GroupData::e_description, QStringLiteral(""));
        QVERIFY(!group.isDirty());

        group.setValue(GroupData::e_group_name, QStringLiteral("Lobby"));
        QVERIFY(group.isDirty());
        group.setValue(GroupData::e_group_name, QString());
        QVERIFY2(group.isDirty(), "setting the old text back keeps the record dirty");
        // initialValue keeps the value from construction, here DN's "NULL" default, whatever
        // setValue has done since.
        QCOMPARE(group.initialValue(GroupData::e_DN), QStringLiteral("NULL"));

        // markClean also resets inUse to zero, so a record marked clean no longer counts as held.
        group.inUse = 1;
        group.markClean();
        QVERIFY(!group.isDirty());
        QCOMPARE(group.inUse.load(), 0);
    }

    void initialValuesStay()
    {
        DeviceData device;
        device.setValue(DeviceData::e_ip, QStringLiteral("10.0.0.1"));
        QCOMPARE(device.value(DeviceData::e_ip), QStringLiteral("10.0.0.1"));
        QCOMPARE(device.initialValue(DeviceData::e_ip), QString());
    }

    // The copy constructor carries values, the dirty flag, both counters and all seven initial
    // values; afterwards the two records are independent, so renaming the copy to "bert" leaves
    // the source at "anna".
    void copyCarriesEverything()
    {
        UserData user;
        user.setValue(UserData::e_user_name, QStringLiteral("anna"));
        user.inUse = 1;
        user.inTransfer = 1;
        UserData copy(user);
        QCOMPARE(copy.value(UserData::e_user_name), QStringLiteral("anna"));
        QVERIFY(copy.isDirty());
        QCOMPARE(copy.inUse.load(), 1);
        QCOMPARE(copy.inTransfer.load(), 1);
        QCOMPARE(copy.initialValues().size(), 7);

        copy.setValue(UserData::e_user_name, QStringLiteral("bert"));
        QCOMPARE(user.value(UserData::e_user_name), QStringLiteral("anna"));
    }

    // isEqual is false across kinds and, within a kind, compares values only: once both groups
    // have owner "anna", a dirty one and a clean one count as equal.
    void equality()
    {
        GroupData a;
        GroupData b;
        DeviceData device;
        QVERIFY(!a.isEqual(device));
        QVERIFY(a.isEqual(b));
        b.setValue(GroupData::e_owner, QStringLiteral("anna"));
        QVERIFY(!a.isEqual(b));
        a.setValue(GroupData::e_owner, QStringLiteral("anna"));
        b.markClean();
        QVERIFY2(a.isEqual(b), "dirty flags are not compared");
    }

    // copyValues returns the target itself. From another kind it copies nothing, so field 0 stays
    // empty; from the same kind it takes the values but keeps the target's dirty flag and initial
    // values.
    void copyValues()
    {
        GroupData target;
        DeviceData device;
        device.setValue(DeviceData::e_ip, QStringLiteral("10.0.0.2"));
        QCOMPARE(&target.copyValues(device), static_cast<DataObj *>(&target));
        QCOMPARE(target.value(0), QString());

        GroupData source;
        source.setValue(GroupData::e_group_name, QStringLiteral("Hall"));
        target.copyValues(source);
        QCOMPARE(target.value(GroupData::e_group_name), QStringLiteral("Hall"));
        QVERIFY2(!target.isDirty(), "copyValues leaves the dirty flag");
        QCOMPARE(target.initialValue(GroupData::e_group_name), QString());
    }

    // dataObjKind gives 0 for users, 1 for groups, 2 for devices, 3 for ownerships and -1 for a
    // null handle, a session or a batch descriptor; castDataObj returns null for a null handle and
    // for every other kind listed.
    void kinds_data()
    {
        QTest::addColumn<pDataObj>("record");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("isUser");
        QTest::addColumn<bool>("isOwnership");
        QTest::newRow("null") << pDataObj() << -1 << false << false;
        QTest::newRow("user") << make<UserData>() << 0 << true << false;
        QTest::newRow("group") << make<GroupData>() << 1 << false << false;
        QTest::newRow("device") << make<DeviceData>() << 2 << false << false;
        QTest::newRow("ownership") << make<Ownership>() << 3 << false << true;
        QTest::newRow("session") << make<AccessSessionData>() << -1 << false << false;
        QTest::newRow("batch") << make<BatchDescriptorData>() << -1 << false << false;
    }

    void kinds()
    {
        QFETCH(pDataObj, record);
        QFETCH(int, kind);
        QFETCH(bool, isUser);
        QFETCH(bool, isOwnership);
        QCOMPARE(dataObjKind(record), kind);
        QCOMPARE(UserData::castDataObj(record) != nullptr, isUser);
        QCOMPARE(Ownership::castDataObj(record) != nullptr, isOwnership);
    }

    // userClassName maps 0, 1 and 2 to the three class names and returns a null string on both
    // sides of that range.
    void userClassNames()
    {
        QCOMPARE(UserDataKey::userClassName(0), QStringLiteral("Local User"));
        QCOMPARE(UserDataKey::userClassName(1), QStringLiteral("AD User"));
        QCOMPARE(UserDataKey::userClassName(2), QStringLiteral("AD Group"));
        QVERIFY(UserDataKey::userClassName(3).isNull());
        QVERIFY(UserDataKey::userClassName(-1).isNull());
    }

    // credentialPair reads user name and credential from a user record; for a record of another
    // kind or a null handle both parts come back empty.
    void credentialPair()
    {
        auto user = make<UserData>();
        UserData::castDataObj(user)->setValue(UserData::e_user_name, QStringLiteral("anna"));
        UserData::castDataObj(user)->setValue(UserData::e_credential, QStringLiteral("secret"));
        const UserCredentialPair pair = UserData::credentialPair(user);
        QCOMPARE(pair.userName, QStringLiteral("anna"));
        QCOMPARE(pair.credential, QStringLiteral("secret"));
        const UserCredentialPair none = UserData::credentialPair(make<GroupData>());
        QVERIFY(none.userName.isEmpty() && none.credential.isEmpty());
        QVERIFY(UserData::credentialPair(pDataObj()).userName.isEmpty());
    }

    // Rows drive Ownership::select. Action 512 returns the index of the first match or -1, 513 the
    // number of matches, 514 removes the matches from the list and returns how many went; any
    // other action in field range is read as a key index whose value is returned from the first
    // match, with that match's position in number.
    void select_data()
    {
        QTest::addColumn<DataObjList>("list");
        QTest::addColumn<int>("keyIndex");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("remainingMembers");

        const DataObjList empty;
        // [match, other, match], with a non-ownership record mixed in.
        const auto mixed = [] {
            return DataObjList{tie("2", "Hall", "d1"), make<GroupData>(), tie("2", "Lobby", "d2"),
                               tie("2", "Hall", "d3")};
        };
        QTest::newRow("empty first") << empty << 2 << 512 << -1 << "" << QStringList{};
        QTest::newRow("empty count") << empty << 2 << 513 << 0 << "" << QStringList{};
        QTest::newRow("empty remove") << empty << 2 << 514 << 0 << "" << QStringList{};
        QTest::newRow("empty key") << empty << 2 << 3 << -1 << "" << QStringList{};
        // Owner tag "Hall" matches list positions 0 and 3, and the group record at position 1 is
        // skipped because it is not an ownership.
        QTest::newRow("first") << mixed() << 2 << 512 << 0 << "" << QStringList{"d1", "", "d2", "d3"};
        QTest::newRow("count") << mixed() << 2 << 513 << 2 << "" << QStringList{"d1", "", "d2", "d3"};
        // Removing the two "Hall" matches leaves the group, shown as an empty member, followed by
        // d2.
        QTest::newRow("remove") << mixed() << 2 << 514 << 2 << "" << QStringList{"", "d2"};
        // Matches member tag "d2" at position 2 and reports field 2 of that record, its owner tag
        // "Lobby".
        QTest::newRow("value of key") << mixed() << 3 << 2 << 2 << "Lobby"
                                      << QStringList{"d1", "", "d2", "d3"};
        // A record whose mapping type is not the 2 passed to select never matches.
        QTest::newRow("wrong mapping") << DataObjList{tie("1", "Hall", "d1")} << 2 << 513 << 0 << ""
                                       << QStringList{"d1"};
        // A key index past the fifteen fields matches nothing, so the count is 0 and the list is
        // unchanged.
        QTest::newRow("key index out of range") << mixed() << 15 << 513 << 0 << ""
                                                << QStringList{"d1", "", "d2", "d3"};
        // An action that is neither a known code nor a field index returns -1 and removes nothing.
        QTest::newRow("action out of range") << mixed() << 2 << 99 << -1 << ""
                                             << QStringList{"d1", "", "d2", "d3"};
    }

    void select()
    {
        QFETCH(DataObjList, list);
        QFETCH(int, keyIndex);
        QFETCH(int, action);
        QFETCH(int, number);
        QFETCH(QString, value);
        QFETCH(QStringList, remainingMembers);

        // Key-index rows match on member_tag "d2"; the others on owner_tag "Hall".
        const bool byMember = action != 512 && action != 513 && action != 514 && keyIndex == 3;
        OwnershipSelector selector;
        selector.keyIndex = keyIndex;
        selector.value = byMember ? QStringLiteral("d2") : QStringLiteral("Hall");
        selector.action = action;
        // The second argument is the mapping type a record must carry to be considered at all.
        const OwnershipSelectResult result = Ownership::select(list, 2, selector);
        QCOMPARE(result.number, number);
        QCOMPARE(result.value, value);

        QStringList members;
        // Non-ownership records add an empty entry so that both the order and the survivors of a
        // removal show up in one comparison.
        for (const pDataObj &obj : list)
            members << (Ownership::castDataObj(obj) ? obj->value(Ownership::e_member_tag) : QString());
        QCOMPARE(members, remainingMembers);
    }

    // DataObjTypeLists sorts users, groups, devices and ownerships into their own lists and drops
    // sessions and batch descriptors; devices keep source order, and the lists hold the same
    // handles as the source.
    void typeLists()
    {
        const DataObjList list{make<BatchDescriptorData>(), make<DeviceData>(), make<UserData>(),
                               make<AccessSessionData>(), make<Ownership>(), make<DeviceData>(),
                               make<GroupData>()};
        const DataObjTypeLists lists(list);
        QCOMPARE(lists.users.size(), 1);
        QCOMPARE(lists.groups.size(), 1);
        QCOMPARE(lists.devices.size(), 2);
        QCOMPARE(lists.ownerships.size(), 1);
        QCOMPARE(lists.devices.at(0), list.at(1));
        QCOMPARE(lists.devices.at(1), list.at(5));
    }

    // registerDataObjMetaType returns the same id when called again, and the type is then found by
    // the name "pDataObj".
    void metaTypeRegisteredOnce()
    {
        const int id = registerDataObjMetaType();
        QCOMPARE(registerDataObjMetaType(), id);
        QCOMPARE(QMetaType::fromName("pDataObj").id(), id);
    }

    // dump writes through the given category, so the category enabled only from info level
    // produces nothing. Each dump gives one header line with the quoted type name and one line per
    // field: 1 + 7 for the user, 1 + 12 for the device, 1 + 8 for the session. Credential,
    // extension1, access_token and UserToken values never appear, while other fields print as
    // quoted key and value.
    void dumpMasksSecrets()
    {
        auto user = make<UserData>();
        UserData::castDataObj(user)->setValue(UserData::e_credential, QStringLiteral("s3cr3t-cred"));
        UserData::castDataObj(user)->setValue(UserData::e_extension1, QStringLiteral("priv_{token}"));
        DeviceData device;
        device.setValue(DeviceData::e_access_token, QStringLiteral("dev-token"));
        AccessSessionData session;
        session.setValue(AccessSessionData::e_UserToken, QStringLiteral("pub_{session}"));

        // The list is static because only a lambda without captures converts to the
        // QtMessageHandler function pointer.
        static QStringList lines;
        lines.clear();
        const QLoggingCategory asked("pylo.test.dump", QtDebugMsg);
        const QLoggingCategory notAsked("pylo.test.quiet", QtInfoMsg);
        // The previous handler is put back right after the dumps so that later messages are no
        // longer collected.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &msg) { lines << msg; });
        user->dump(notAsked);
        user->dump(asked);
        device.dump(asked);
        session.dump(asked);
        qInstallMessageHandler(previous);

        const QString all = lines.join('\n');
        QCOMPARE(lines.size(), 1 + 7 + 1 + 12 + 1 + 8);
        QVERIFY(lines.first().contains(QStringLiteral("\"User\"")));
        QVERIFY(!all.contains(QStringLiteral("s3cr3t-cred")));
        QVERIFY(!all.contains(QStringLiteral("priv_{token}")));
        QVERIFY(!all.contains(QStringLiteral("dev-token")));
        QVERIFY(!all.contains(QStringLiteral("pub_{session}")));
        QVERIFY(all.contains(QStringLiteral("\"login_info\" \"Local User\"")));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

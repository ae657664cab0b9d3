/*
 * Tests DataSetDistinctBuffer. The buffer keeps items in three lists, and when an item for a
 * record it already holds arrives, it decides whether to append it, merge it into the buffered
 * one, or drop both. The helpers group, device and tie build items with a chosen opt and key
 * fields. shape turns a list into "opt:key[:DN]" texts, so one QCOMPARE checks both opts and
 * merged values. The kind argument picks the list: 1 for groups, 2 for devices, 3 for ownerships.
 * Other tests check that a merge copies rather than rewrites records held elsewhere, that records
 * with inUse set stay unchanged, contains/find lookups, and how setData splits items.
 */
#include "model/DataSetDistinctBuffer.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"

#include <QtTest>

namespace {
// W and D are the write and delete opts; in shape's texts they print as 1 and 2, as the expected
// lists below show.
constexpr int W = DataSet::e_write;
constexpr int D = DataSet::e_delete;

// The DN defaults to the text "NULL", which the rows treat as no DN: a delete with DN "NULL"
// cancels a buffered write, while one with DN "5" replaces it.
DataSetItem group(int opt, const QString &name, const QString &dn = QStringLiteral("NULL"),
                  const QString &description = QString())
{
    pDataObj record(new GroupData);
    record->setValueAt(GroupData::e_group_name, name);
    record->setValueAt(GroupData::e_DN, dn);
    record->setValueAt(GroupData::e_description, description);
    return {opt, record};
}

DataSetItem device(int opt, const QString &ip, const QString &dn = QStringLiteral("NULL"))
{
    pDataObj record(new DeviceData);
    record->setValueAt(DeviceData::e_ip, ip);
    record->setValueAt(DeviceData::e_DN, dn);
    return {opt, record};
}

// The mapping type is part of what makes two ownership items the same record: with a different
// mapping, both items are kept.
DataSetItem tie(int opt, const QString &ownerTag, const QString &memberTag, const QString &mapping = "2")
{
    pDataObj record(new Ownership);
    record->setValueAt(Ownership::e_owner_tag, ownerTag);
    record->setValueAt(Ownership::e_member_tag, memberTag);
    record->setValueAt(Ownership::e_mapping_type, mapping);
    return {opt, record};
}

// The buffered items of one list as "opt:name" texts; groups and devices add
// ":DN", so a merge that kept the old values shows.
QStringList shape(const DataSetItemList &list, int kind)
{
    QStringList out;
    for (const DataSetItem &item : list) {
        // value(0) is the group name or the device ip; ownership rows expect plain "1:", so for
        // them only the opt is compared.
        QString text = QString::number(item.opt) + QLatin1Char(':') + item.data->value(0);
        if (kind == 1)
            text += QLatin1Char(':') + item.data->value(GroupData::e_DN);
        else if (kind == 2)
            text += QLatin1Char(':') + item.data->value(DeviceData::e_DN);
        out << text;
    }
    return out;
}
}

class TestDistinctBuffer : public QObject
{
    Q_OBJECT

private slots:
    // One buffered item, one appended item of the same record: the decision.
    void appendDecision_data()
    {
        // Each row appends buffered to an empty buffer, then added. It states what the second
        // append returns and what the list's shape is afterwards.
        QTest::addColumn<DataSetItem>("buffered");
        QTest::addColumn<DataSetItem>("added");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("appended");
        QTest::addColumn<QStringList>("after");

        // Write then delete without DN cancels both, leaving an empty list. With DN "5", the
        // delete replaces the write, and append reports true although the list still holds one
        // item.
        QTest::newRow("group W then D without DN") << group(W, "g") << group(D, "g") << 1 << false << QStringList();
        QTest::newRow("group W then D with DN") << group(W, "g") << group(D, "g", "5") << 1 << true
                                                << QStringList{"2:g:5"};
        // Write after write, or write after delete, merges into one write carrying the new DN.
        // Delete after delete keeps the first delete, so its DN stays "NULL".
        QTest::newRow("group W then W") << group(W, "g") << group(W, "g", "5") << 1 << false << QStringList{"1:g:5"};
        QTest::newRow("group D then W") << group(D, "g") << group(W, "g", "5") << 1 << false
                                        << QStringList{"1:g:5"};
        QTest::newRow("group D then D") << group(D, "g") << group(D, "g", "5") << 1 << false
                                        << QStringList{"2:g:NULL"};
        // Opt 0 repeated is dropped as a duplicate. An item with opt 4 is not merged with a later
        // write, so both stay, in arrival order.
        QTest::newRow("group CU then CU") << group(0, "g") << group(0, "g") << 1 << false << QStringList{"0:g:NULL"};
        QTest::newRow("group CHK then W") << group(4, "g") << group(W, "g") << 1 << true
                                          << QStringList{"4:g:NULL", "1:g:NULL"};
        QTest::newRow("other group") << group(W, "g") << group(W, "h") << 1 << true
                                     << QStringList{"1:g:NULL", "1:h:NULL"};
        QTest::newRow("device W then D with DN") << device(W, "ip") << device(D, "ip", "3") << 2 << true
                                                 << QStringList{"2:ip:3"};
        QTest::newRow("device W then W") << device(W, "ip") << device(W, "ip", "3") << 2 << false
                                         << QStringList{"1:ip:3"};
        QTest::newRow("device D then W") << device(D, "ip") << device(W, "ip", "3") << 2 << false
                                         << QStringList{"1:ip:3"};
        // For ownerships, write then delete or delete then write cancels both, and a repeated
        // write is dropped. None of these cases is an append.
        QTest::newRow("ownership D then W") << tie(D, "g", "ip") << tie(W, "g", "ip") << 3 << false
                                            << QStringList();
        QTest::newRow("ownership W then W") << tie(W, "g", "ip") << tie(W, "g", "ip") << 3 << false
                                            << QStringList{"1:"};
        QTest::newRow("ownership W then D") << tie(W, "g", "ip") << tie(D, "g", "ip") << 3 << false
                                            << QStringList();
        QTest::newRow("ownership other mapping") << tie(W, "g", "ip") << tie(W, "g", "ip", "1") << 3 << true
                                                 << QStringList{"1:", "1:"};
    }

    void appendDecision()
    {
        QFETCH(DataSetItem, buffered);
        QFETCH(DataSetItem, added);
        QFETCH(int, kind);
        QFETCH(bool, appended);
        QFETCH(QStringList, after);
        DataSetDistinctBuffer buffer;
        // Appending to an empty buffer must report true, or the later row checks would not mean
        // anything.
        QVERIFY(buffer.append(buffered, kind));
        QCOMPARE(buffer.append(added, kind), appended);
        const DataSetItemList &list = kind == 1 ? buffer.groups() : kind == 2 ? buffer.devices() : buffer.ownerships();
        QCOMPARE(shape(list, kind), after);
    }

    void writeAfterDeleteTakesNewValues()
    {
        DataSetDistinctBuffer buffer;
        // Holding on to the buffered item lets the test check afterwards that the merge built a
        // new record rather than writing into this one.
        const DataSetItem deleted = group(D, "g", "NULL", "old");
        buffer.append(deleted, 1);
        QVERIFY(!buffer.append(group(W, "g", "9", "new"), 1));
        QCOMPARE(buffer.groups().size(), 1);
        QCOMPARE(buffer.groups().at(0).data->value(GroupData::e_description), QStringLiteral("new"));
        QCOMPARE(buffer.groups().at(0).opt, W);
        // The record handed in is not rewritten: whoever else holds it keeps its values.
        QCOMPARE(deleted.data->value(GroupData::e_description), QStringLiteral("old"));
    }

    // Two sessions' buffers hold the same written record; a later write
    // merges into one of them only.
    void mergeLeavesOtherBuffersRecordAlone_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("firstOpt");
        // Each kind is tried with a buffered write and a buffered delete, since both cases merge a
        // later write.
        QTest::newRow("group, write after write") << 1 << int(W);
        QTest::newRow("group, write after delete") << 1 << int(D);
        QTest::newRow("device, write after write") << 2 << int(W);
        QTest::newRow("device, write after delete") << 2 << int(D);
    }

    void mergeLeavesOtherBuffersRecordAlone()
    {
        QFETCH(int, kind);
        QFETCH(int, firstOpt);
        // Groups get the description through group(). device() has no such parameter, so it is set
        // afterwards on the device record.
        const auto make = [kind](int opt, const QString &dn, const QString &description) {
            DataSetItem item = kind == 1 ? group(opt, "g", dn, description) : device(opt, "ip", dn);
            if (kind == 2)
                item.data->setValueAt(DeviceData::e_description, description);
            return item;
        };
        // The same item, and so the same record pointer, goes into both buffers.
        const DataSetItem shared = make(firstOpt, "5", "old");
        DataSetDistinctBuffer mine;
        DataSetDistinctBuffer other;
        QVERIFY(mine.append(shared, kind));
        QVERIFY(other.append(shared, kind));

        QVERIFY(!mine.append(make(W, "5", "new"), kind));
        const DataSetItemList &merged = kind == 1 ? mine.groups() : mine.devices();
        const DataSetItemList &untouched = kind == 1 ? other.groups() : other.devices();
        const int descriptionKey = kind == 1 ? int(GroupData::e_description) : int(DeviceData::e_description);
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first().opt, W);
        QCOMPARE(merged.first().data->value(descriptionKey), QStringLiteral("new"));
        // The pointer comparison shows the merge replaced the record in this buffer instead of
        // editing the shared one.
        QVERIFY(merged.first().data != shared.data);
        QCOMPARE(untouched.size(), 1);
        QCOMPARE(untouched.first().opt, firstOpt);
        QCOMPARE(untouched.first().data, shared.data);
        QCOMPARE(shared.data->value(descriptionKey), QStringLiteral("old"));
    }

    // Once the buffered record's inUse is nonzero, neither a later write nor a delete with a DN
    // changes it: both appends return false and the list keeps the old write.
    void recordInUseIsLeftAlone()
    {
        DataSetDistinctBuffer buffer;
        const DataSetItem written = group(W, "g", "NULL", "old");
        buffer.append(written, 1);
        // This is set after the append, on the record pointer the buffer now holds.
        written.data->inUse = 1;
        QVERIFY(!buffer.append(group(W, "g", "NULL", "new"), 1));
        QVERIFY(!buffer.append(group(D, "g", "5"), 1));
        QCOMPARE(shape(buffer.groups(), 1), QStringList{"1:g:NULL"});
        QCOMPARE(written.data->value(GroupData::e_description), QStringLiteral("old"));
    }

    void containsTakesOutOnlySameOpt()
    {
        DataSetDistinctBuffer buffer;
        buffer.setData({tie(D, "g", "ip"), group(W, "g")});
        // An ownership with the same tags but another opt is reported as present but stays in the
        // list. Only a matching opt takes it out, and after that contains fails.
        QVERIFY(buffer.contains(tie(W, "g", "ip"), 3));
        QCOMPARE(buffer.ownerships().size(), 1);
        QVERIFY(buffer.contains(tie(D, "g", "ip"), 3));
        QVERIFY(buffer.ownerships().isEmpty());
        QVERIFY(!buffer.contains(tie(D, "g", "ip"), 3));

        // Groups match only with the same opt.
        QVERIFY(!buffer.contains(group(D, "g"), 1));
        QVERIFY(buffer.contains(group(W, "g"), 1));
        QVERIFY(buffer.groups().isEmpty());
    }

    // find fills out only on a match of key and opt. On a match, out gets the buffered opt and the
    // same record pointer, and the buffer keeps its item.
    void findCopiesTheBufferedItem()
    {
        DataSetDistinctBuffer buffer;
        const DataSetItem sent = device(W, "ip", "4");
        buffer.setData({sent});
        // out starts with null data, so the failed find can be seen to leave it unset.
        DataSetItem out{-1, pDataObj()};
        QVERIFY(!buffer.find(device(D, "ip"), 2, out));
        QVERIFY(out.data.isNull());
        QVERIFY(buffer.find(device(W, "ip"), 2, out));
        QCOMPARE(out.opt, W);
        QCOMPARE(out.data, sent.data);
        QCOMPARE(buffer.devices().size(), 1);
    }

    void setDataSplitsByKind()
    {
        DataSetDistinctBuffer buffer;
        buffer.append(device(W, "old"), 2);
        // The UserData item belongs to none of the lists: the counts below leave no place for it.
        // The device appended earlier is gone, so setData replaces, not adds.
        buffer.setData({tie(W, "g", "a"), {W, pDataObj(new UserData)}, group(W, "g1"), tie(D, "g", "b"),
                        group(D, "g2")});
        // Items keep their input order within each list.
        QCOMPARE(shape(buffer.groups(), 1), (QStringList{"1:g1:NULL", "2:g2:NULL"}));
        QCOMPARE(buffer.ownerships().size(), 2);
        QCOMPARE(buffer.ownerships().at(1).opt, D);
        QVERIFY(buffer.devices().isEmpty());
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication and runs every private slot.
QTEST_GUILESS_MAIN(TestDistinctBuffer)
#include "tst_distinctbuffer.moc"

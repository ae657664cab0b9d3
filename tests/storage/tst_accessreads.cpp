/*
 * Tests how stored groups, devices and ownerships are read back through the storage engine and
 * AccessDataReader, against a fresh fixture Database that init makes for each test. A read comes
 * in two forms: a list read that fills a DataObjList, and a row read that hands stored rows to a
 * sink. compareRowRead runs the row form with an empty DataFilter and requires the same records,
 * so every visibility case checks both forms. describe and contents turn records into strings so a
 * whole answer, including its order, is checked in one QCOMPARE. seedSharedGroups adds the shared
 * groups the filter tests use and keeps their DNs in m_dns.
 */
#include "AccessFixture.h"

#include "model/DataFilter.h"
#include "model/DataObjSink.h"
#include "model/DataRowSink.h"
#include "model/DataSetXmlKinds.h"
#include "storage/AccessDataReader.h"

#include <QtTest>

using namespace AccessFixture;

namespace {
// "G:<name>", "D:<ip>", "T:<group>><ip>" per record, in answer order.
QStringList describe(const DataObjList &records)
{
    QStringList out;
    for (const pDataObj &record : records) {
        // dataObjKind gives 1 for groups, 2 for devices and 3 for ownerships, the same kinds the
        // authority settings below use; any other kind shows as "?" so a stray record fails the
        // comparison instead of vanishing.
        switch (dataObjKind(record)) {
        case 1:
            out << "G:" + record->value(GroupData::e_group_name);
            break;
        case 2:
            out << "D:" + record->value(DeviceData::e_ip);
            break;
        case 3:
            out << "T:" + record->value(Ownership::e_owner_tag) + ">"
                       + record->value(Ownership::e_member_tag);
            break;
        default:
            out << "?";
        }
    }
    return out;
}

// Takes a read's stored rows and makes of each the record the list read
// makes (its texts, marked clean).
class RowRecords : public DataObjSink, public DataRowSink
{
public:
    void take(const pDataObj &record) override { records.append(record); }
    // Handing back itself as the row sink lets the read deliver stored rows to takeRow; a finished
    // record sent to take is still collected, but compareRowRead would catch it because rows would
    // then fall short of records.size().
    DataRowSink *rowSink() override { return this; }
    void takeRow(const char *typeName, const DataRow &row) override
    {
        // The type name picks the record kind, so each row becomes the same class of record the
        // list read gives; markClean then makes it match a freshly read record, which the
        // visibility test requires to be clean.
        const pDataObj record = row.record(dataSetXmlKindOfType(typeName));
        record->markClean();
        records.append(record);
        ++rows;
    }

    DataObjList records;
    // Counts only records that arrived through takeRow; compareRowRead requires it to equal
    // records.size().
    int rows = 0;
};

// Kind and every value of each record.
QStringList contents(const DataObjList &records)
{
    QStringList out;
    for (const pDataObj &record : records) {
        // Type name first, then every value in order, joined with '|', so two records match only
        // if their kind and all their values agree, not just the name that describe shows.
        QStringList values{record->typeName()};
        for (const DataObj::Entry &entry : record->values())
            values << entry.value;
        out << values.join('|');
    }
    return out;
}

// Builds the DataFilter in one expression so test rows can pass attribute, mode and values
// straight to a filtered read.
DataFilter filter(int attribute, int mode, const QStringList &values)
{
    DataFilter result;
    result.attribute = attribute;
    result.mode = mode;
    result.values = values;
    return result;
}
}

// Reads of groups, devices and ownerships: name-space visibility per
// authority, the group filter, and the lookups of the record writes.
class TestAccessReads : public QObject
{
    Q_OBJECT

private slots:
    // A new Database for each test, so authorities set or rows written by one test never reach the
    // next; cleanup drops it again.
    void init() { m_data = std::make_unique<Database>(); }
    void cleanup() { m_data.reset(); }

    void visibility_data()
    {
        QTest::addColumn<QString>("nameSpace");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QStringList>("authorities"); // "<kind>:<reference>=<value>"
        QTest::addColumn<QStringList>("expected");

        // Each name space holds a group, a device and the ownership tying them; the shared one
        // also holds ip-spare, a device that has no ownership.
        const QStringList ann = {"G:g-ann", "D:ip-ann", "T:g-ann>ip-ann"};
        const QStringList amy = {"G:g-amy", "D:ip-amy", "T:g-amy>ip-amy"};
        const QStringList pub = {"G:g-pub", "D:ip-pub", "D:ip-spare", "T:g-pub>ip-pub"};
        // mid(1) drops "G:g-pub": the rows expecting this list still see the devices and the
        // ownership while the group itself is hidden.
        const QStringList pubWithoutGroup = pub.mid(1);

        QTest::newRow("own name space") << "ann" << "owner" << QStringList{} << ann;
        // The owner still sees its own name space with every right set to 0.
        QTest::newRow("own name space, no rights at all")
            << "ann" << "owner" << QStringList{"1:$ANN_G=0", "2:$ANN_D=0", "3:$ANN_T=0"} << ann;
        QTest::newRow("shared, general user") << kShared << "owner" << QStringList{} << pub;
        QTest::newRow("shared, private user") << kShared << "private" << QStringList{"1:$PUB_G=0"}
                                              << pub;
        // 51 is 0x33, read and write for owner and for class with no others bits; the general user
        // loses only the group, while the administrator and power user keep it.
        QTest::newRow("shared, owner and class bits, general user")
            << kShared << "owner" << QStringList{"1:$PUB_G=51"} << pubWithoutGroup;
        QTest::newRow("shared, owner and class bits, administrator")
            << kShared << "admin" << QStringList{"1:$PUB_G=51"} << pub;
        QTest::newRow("shared, owner and class bits, power user")
            << kShared << "power" << QStringList{"1:$PUB_G=51"} << pub;
        // At authority 0 the administrator loses the group, while the power user below still sees
        // everything.
        QTest::newRow("shared, no rights, administrator")
            << kShared << "admin" << QStringList{"1:$PUB_G=0"} << pubWithoutGroup;
        QTest::newRow("shared, no rights, power user")
            << kShared << "power" << QStringList{"1:$PUB_G=0"} << pub;
        // With default authorities a guest sees all of another user's name space.
        QTest::newRow("another user's name space, others-read bit")
            << "amy" << "guest" << QStringList{} << amy;
        // With 51 on amy's group and ownership, a guest keeps only the device, whose authority is
        // unchanged; the owner reader keeps all three.
        QTest::newRow("another user's name space, class bits, guest")
            << "amy" << "guest" << QStringList{"1:$AMY_G=51", "3:$AMY_T=51"}
            << QStringList{"D:ip-amy"};
        QTest::newRow("another user's name space, class bits, same class")
            << "amy" << "owner" << QStringList{"1:$AMY_G=51", "3:$AMY_T=51"} << amy;
    }

    void visibility()
    {
        QFETCH(QString, nameSpace);
        QFETCH(QString, reader);
        QFETCH(QStringList, authorities);
        QFETCH(QStringList, expected);
        for (const QString &setting : authorities) {
            // "1:$PUB_G=51" splits on ':' and '=' into kind 1, reference $PUB_G and authority 51.
            const QStringList parts = setting.split(QRegularExpression("[:=]"));
            m_data->setAuthority(parts.at(0).toInt(), parts.at(1), parts.at(2).toInt());
        }
        const Actor who = kActors.value(reader);
        DataObjList records;
        QCOMPARE(m_data->engine().readAccessData(nameSpace, who.userClass, who.name, records), 0);
        QCOMPARE(describe(records), expected);
        // A list read must hand back records marked clean, the same state RowRecords gives rows.
        for (const pDataObj &record : records)
            QVERIFY(!record->isDirty());
        compareRowRead(nameSpace, who, records);
    }

    // Read as stored rows, each row is checked against the record read's
    // rule: rows of owners of other classes in turn, authorities stored in
    // other forms than a number.
    void rowReadChecksEachRowAsTheRecordRead_data()
    {
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<int>("visible");
        // Devices owned in turn by adm (class 0), bob (class 2), nobody
        // known, and adm again, the name stored as a blob.
        QTest::newRow("class read, owners in turn") << "16" << "owner" << 2;
        // Text '16' and the real number 16.0 must count as 16, while text with no number, or an
        // empty text, gives no device at all.
        QTest::newRow("class read as text") << "'16'" << "owner" << 2;
        QTest::newRow("class read as a real number") << "16.0" << "owner" << 2;
        QTest::newRow("no number") << "'16 bits'" << "owner" << 0;
        QTest::newRow("empty authority") << "''" << "owner" << 0;
        // 4294967312 is 2^32 + 16, and this row expects the same two devices as 16.
        QTest::newRow("past int") << "4294967312" << "owner" << 2;
        // Each owner form covers two of the eight devices (i % 4), so counts move in steps of two;
        // 256 lets a guest read all eight, and a power user sees all eight even at 0.
        QTest::newRow("others read, guest") << "256" << "guest" << 8;
        QTest::newRow("owner read, owner") << "1" << "admin" << 4;
        QTest::newRow("power user") << "0" << "power" << 8;
    }

    void rowReadChecksEachRowAsTheRecordRead()
    {
        QFETCH(QString, authority);
        QFETCH(QString, reader);
        QFETCH(int, visible);
        LocalStorage &engine = m_data->engine();
        // Written as SQL literals, so the fourth owner is stored as a blob rather than text; i % 4
        // cycles the eight devices through all four forms.
        const char *owners[] = {"'adm'", "'bob'", "'nobody'", "x'61646d'"};
        for (int i = 0; i < 8; ++i) {
            auto record = QSharedPointer<DeviceData>::create(
                device(QStringLiteral("owned-%1").arg(i), kShared));
            // Written through the engine so the device gets its DN; only afterwards is its owner
            // overwritten directly in the table.
            QCOMPARE(engine.privateAction({DataSet::e_write, record}), 0);
            QVERIFY(m_data->db().exec(
                QStringLiteral("UPDATE PyloDevice SET owner = %1 WHERE DN = %2")
                    .arg(QLatin1String(owners[i % 4]), record->value(DeviceData::e_DN))));
        }
        // The authority text is spliced in raw, so it reaches the column in its text, real or
        // integer form; data_type 2 limits the update to device authorities.
        QVERIFY(m_data->db().exec("UPDATE PyloDataAuthority SET authority = " + authority
                                  + " WHERE data_type = 2"));
        const Actor who = kActors.value(reader);
        DataObjList records;
        QCOMPARE(engine.readAccessData(kShared, who.userClass, who.name, records), 0);
        // Only the eight owned-* devices are counted; the fixture's own records do not enter the
        // count.
        QCOMPARE(describe(records).filter("D:owned-").size(), visible);
        compareRowRead(kShared, who, records);
    }

    void readAllDataIsEverythingInKindOrder()
    {
        m_data->setAuthority(1, "$AMY_G", 0);
        // Authority 0 on amy's group does not hide it, and the GroupData already in the list stays
        // first as "G:", so readAllData appends to the list it is given and ignores authorities.
        DataObjList records{pDataObj(new GroupData)};
        QCOMPARE(m_data->engine().readAllData(records), 0);
        QCOMPARE(describe(records),
                 QStringList({"G:", "G:g-ann", "G:g-amy", "G:g-pub", "D:ip-ann", "D:ip-amy",
                              "D:ip-pub", "D:ip-spare", "T:g-ann>ip-ann", "T:g-amy>ip-amy",
                              "T:g-pub>ip-pub"}));
        // The last record is the shared ownership; its DN and owner must come from its own stored
        // row.
        const Ownership *tie = Ownership::castDataObj(records.last());
        QCOMPARE(tie->value(Ownership::e_DN), m_data->dn("$PUB_T"));
        QCOMPARE(tie->value(Ownership::e_owner), kShared);
    }

    void groupFilter_data()
    {
        QTest::addColumn<int>("attribute");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QStringList>("expected");

        // Expected pieces per group: the group, then its devices, then its ownerships; d1 belongs
        // to both A and C and appears under each.
        const QStringList a = {"G:A", "D:d1", "D:d2", "T:A>d1", "T:A>d2"};
        const QStringList b = {"G:B", "D:d3", "T:B>d3"};
        const QStringList c = {"G:C", "D:d1", "T:C>d1"};
        const QStringList pub = {"G:g-pub", "D:ip-pub", "T:g-pub>ip-pub"};
        const int name = DataFilter::e_groupName, include = DataFilter::e_include,
                  exclude = DataFilter::e_exclude;

        QTest::newRow("include A and B") << name << include << QStringList{"A", "B"} << "private"
                                         << a + b;
        // Asked for B, E, A, the answer comes as A, E, B, the order seedSharedGroups wrote the
        // groups in, not the order of the values; E has no devices, so it stands alone.
        QTest::newRow("a group without devices stands alone")
            << name << include << QStringList{"B", "E", "A"} << "private"
            << a + QStringList{"G:E"} + b;
        QTest::newRow("include a name of no group")
            << name << include << QStringList{"Z", "A"} << "private" << a;
        // Excluding A and B leaves the fixture's g-pub first, then E and C; ip-spare, in no group,
        // appears in no filtered answer.
        QTest::newRow("exclude A and B")
            << name << exclude << QStringList{"A", "B"} << "private" << pub + QStringList{"G:E"} + c;
        // An empty include list and an unknown mode (3) both give nothing.
        QTest::newRow("include nothing") << name << include << QStringList{} << "private"
                                         << QStringList{};
        QTest::newRow("other mode") << name << 3 << QStringList{"A"} << "private" << QStringList{};
        // "$B" is turned into B's DN by groupFilter before the read.
        QTest::newRow("by DN") << int(DataFilter::e_groupDN) << include << QStringList{"$B"}
                               << "private" << b;
        QTest::newRow("user-name attribute matches group names")
            << int(DataFilter::e_userName) << include << QStringList{"C"} << "private" << c;
        // seedSharedGroups gave d2 authority 51, so a guest gets A with d1 only, and the ownership
        // of d2 is dropped with it.
        QTest::newRow("device the reader may not see")
            << name << include << QStringList{"A"} << "guest"
            << QStringList{"G:A", "D:d1", "T:A>d1"};
    }

    void groupFilter()
    {
        QFETCH(int, attribute);
        QFETCH(int, mode);
        QFETCH(QStringList, values);
        QFETCH(QString, reader);
        QFETCH(QStringList, expected);
        seedSharedGroups();
        // A value that is a key of m_dns, such as "$B", becomes that DN; any other value, like a
        // plain group name, passes unchanged.
        for (QString &value : values)
            value = m_dns.value(value, value);
        const Actor who = kActors.value(reader);
        DataObjList records;
        QCOMPARE(m_data->engine().readAccessDataFiltered(kShared, who.userClass, who.name, records,
                                                         filter(attribute, mode, values)),
                 0);
        QCOMPARE(describe(records), expected);
    }

    // Asked for a filter it does not know, the read refuses instead of
    // reading everything.
    void unknownFilterIsRefused()
    {
        seedSharedGroups();
        const Actor who = kActors.value("private");
        DataObjList records;
        // -12 is the refusal, and the list must stay empty rather than be filled with everything.
        QCOMPARE(m_data->engine().readAccessDataFiltered(
                     kShared, who.userClass, who.name, records,
                     filter(DataFilter::e_unknown, DataFilter::e_include, {"A"})),
                 -12);
        QVERIFY(records.isEmpty());
    }

    void filteredOwnershipsCarryTheirOwnValues()
    {
        seedSharedGroups();
        // The device and the ownership get different extension1 values, so the test can tell that
        // the ownership's values come from its own row and not the device's.
        QVERIFY(m_data->db().exec("UPDATE PyloDevice SET extension1 = 'device' WHERE ip = 'd3'"));
        QVERIFY(m_data->db().exec("UPDATE PyloOwnership SET extension1 = 'tie' WHERE "
                                  "member_tag = 'd3'"));
        const QString tieDn =
            m_data->db().value("SELECT DN FROM PyloOwnership WHERE member_tag = 'd3'");
        DataObjList records;
        QCOMPARE(m_data->engine().readAllDataFiltered(
                     records, filter(DataFilter::e_groupName, DataFilter::e_include, {"B"})),
                 0);
        QCOMPARE(describe(records), QStringList({"G:B", "D:d3", "T:B>d3"}));
        QCOMPARE(records.at(1)->value(DeviceData::e_extension1), QString("device"));
        const Ownership *tie = Ownership::castDataObj(records.at(2));
        QCOMPARE(tie->value(Ownership::e_DN), tieDn);
        QCOMPARE(tie->value(Ownership::e_owner), kShared);
        QCOMPARE(tie->value(Ownership::e_extension1), QString("tie"));
        // owner_DN must be group B's DN as recorded by seedSharedGroups.
        QCOMPARE(tie->value(Ownership::e_owner_DN), m_dns.value("$B"));
        QVERIFY(!tie->isDirty());
    }

    void failedStatementIsFailureNotEmpty()
    {
        // The timeout is set only around this engine's construction, so only the second engine
        // opens with 0 and later ones get 5000 again.
        LocalStorage::setBusyTimeout(0);
        LocalStorage engine(m_data->engine().path(), StorageTest::privateCredential());
        LocalStorage::setBusyTimeout(5000);
        QVERIFY(engine.isReady());
        // Readers never wait for a writer (write-ahead log): the statement
        // fails because the table is gone for a while.
        QVERIFY(m_data->db().exec("ALTER TABLE PyloOwnership RENAME TO PyloOwnershipAway"));
        // The failing statement logs a warning; ignoreMessage declares it expected, and the test
        // fails if it is not logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqlRows::each .* error"));
        DataObjList records;
        // -1 with an empty list tells a failed statement apart from a read that found nothing.
        QCOMPARE(engine.readAccessData(kShared, 1, "ann", records), -1);
        QVERIFY(records.isEmpty());
        // Read as stored rows: the same failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqliteRows::each .* error"));
        RowRecords rows;
        QCOMPARE(engine.readAccessDataFiltered(kShared, 1, "ann", rows, DataFilter()), -1);
        // Puts the table back under its own name before cleanup destroys the fixture.
        QVERIFY(m_data->db().exec("ALTER TABLE PyloOwnershipAway RENAME TO PyloOwnership"));
    }

    void lookups()
    {
        AccessDataReader reader(m_data->engine().connection());
        qlonglong dn = 0;
        // -10 means a group of that name exists for that owner, and its DN is written to dn; for
        // amy there is no such group, which gives -11.
        QCOMPARE(reader.findGroupDN("g-ann", "ann", &dn), -10);
        QCOMPARE(QString::number(dn), m_data->dn("$ANN_G"));
        QCOMPARE(reader.findGroupDN("g-ann", "amy"), -11);
        QCOMPARE(reader.findDeviceDN("ip-amy", "amy"), -10);
        // Ann's ownership carries the default 307; asked as amy, the answer is -1.
        QCOMPARE(reader.ownershipAuthority("g-ann", "ip-ann", "ann"), 307);
        QCOMPARE(reader.ownershipAuthority("g-ann", "ip-ann", "amy"), -1);

        AccessDataReader::StoredRow row;
        // storedRow, given a kind and a DN, fills name, owner, name space, authority and the count
        // of authority rows, one here.
        QCOMPARE(reader.storedRow(1, m_data->dn("$ANN_G").toLongLong(), &row), 0);
        QCOMPARE(QStringList({QString::number(row.dn), row.name, row.owner, row.nameSpace,
                              QString::number(row.authority), QString::number(row.authorityRows)}),
                 QStringList({m_data->dn("$ANN_G"), "g-ann", "ann", "ann", "307", "1"}));
        QCOMPARE(reader.storedRow(3, m_data->dn("$PUB_T").toLongLong(), &row), 0);
        QCOMPARE(row.owner, kShared);
        // A DN with no row gives -11.
        QCOMPARE(reader.storedRow(2, 999999, &row), -11);
        QList<AccessDataReader::StoredRow> rows;
        QCOMPARE(reader.storedRowsOfOwner(2, kShared, &rows), 0);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).name + ">" + rows.at(1).name, QString("ip-pub>ip-spare"));
        // rows still holds two entries from the last call, so isEmpty shows that a search with no
        // match clears the list.
        QCOMPARE(reader.storedRowsOfOwner(1, "nobody", &rows), 0);
        QVERIFY(rows.isEmpty());
        RowWriter writer(m_data->engine().connection());
        GroupData twin = group("g-ann", "ann");
        // With two groups named g-ann for ann, findGroupDN gives -1, yet failed() stays false, so
        // this -1 is not a failed statement.
        QCOMPARE(writer.writeGroupRow(twin), 0);
        QCOMPARE(reader.findGroupDN("g-ann", "ann"), -1);
        QVERIFY(!reader.failed());
    }

private:
    // The same read handed over as stored rows gives the same records.
    void compareRowRead(const QString &nameSpace, const Actor &who, const DataObjList &records)
    {
        RowRecords rows;
        QCOMPARE(m_data->engine().readAccessDataFiltered(nameSpace, who.userClass, who.name, rows,
                                                         DataFilter()),
                 0);
        QCOMPARE(rows.rows, rows.records.size());
        QCOMPARE(contents(rows.records), contents(records));
    }

    // Shared groups A, E (empty), B and C; A holds d1 and d2, B d3, C d1.
    void seedSharedGroups()
    {
        LocalStorage &engine = m_data->engine();
        // Groups are written in the order A, E, B, C, which is the order filtered reads answer in.
        for (const char *name : {"A", "E", "B", "C"}) {
            auto record = QSharedPointer<GroupData>::create(group(name, kShared));
            QCOMPARE(engine.privateAction({DataSet::e_write, record}), 0);
            // Each DN is kept under "$" plus the name, the key groupFilter looks values up by.
            m_dns[QStringLiteral("$") + name] = record->value(GroupData::e_DN);
        }
        for (const char *ip : {"d1", "d2", "d3"}) {
            auto record = QSharedPointer<DeviceData>::create(device(ip, kShared));
            QCOMPARE(engine.privateAction({DataSet::e_write, record}), 0);
            m_dns[QStringLiteral("$") + ip] = record->value(DeviceData::e_DN);
        }
        for (const auto &[g, d] : QList<QPair<QString, QString>>{
                 {"A", "d1"}, {"A", "d2"}, {"B", "d3"}, {"C", "d1"}}) {
            auto record = QSharedPointer<Ownership>::create(tie(g, d, kShared));
            QCOMPARE(engine.privateAction({DataSet::e_write, record}), 0);
        }
        // Device d2 gets 51, no others bits, so a guest cannot see it while the private reader
        // can.
        m_data->setAuthority(2, m_dns.value("$d2"), 51);
    }

    std::unique_ptr<Database> m_data;
    // Maps "$" plus a seeded group or device name to its DN; only seedSharedGroups fills it.
    QMap<QString, QString> m_dns;
};

QTEST_GUILESS_MAIN(TestAccessReads)
#include "tst_accessreads.moc"

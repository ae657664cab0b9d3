/*
 * Tests RowWriter against a fresh SQLite file per test. init opens the storage engine on a
 * temporary path, seeds users ann and bob with groups and devices through the writer, and records
 * the DNs the writer assigned under placeholder names such as $LOBBY. Each test then writes,
 * rewrites, deletes or moves rows through a new RowWriter on the engine's connection. It checks
 * the outcome with raw SQL through an Inspector on the same file, which returns each result row as
 * its columns joined by '|'. Status codes are compared as returned, and refusals are also asserted
 * through the debug lines the writer logs, which initTestCase turns on.
 */
#include "AccessFixture.h"
#include "StorageTestSupport.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "storage/AccessDataReader.h"
#include "storage/RowWriter.h"

#include <QtTest>

#include <ctime>

using AccessFixture::device;
using AccessFixture::group;
using StorageTest::Inspector;

namespace {
// Global because a QtMessageHandler is a plain function pointer and cannot carry the list with it;
// failuresNeverLogBoundValues clears it before installing the handler.
QStringList g_messages;

// Keeps only the text; type and context are dropped, so the checks look at message content alone.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// Sets only name and class; every other column keeps whatever UserData holds by default.
UserData user(const QString &name, const QString &userClass)
{
    UserData record;
    record.setValue(UserData::e_user_name, name);
    record.setValue(UserData::e_user_class, userClass);
    return record;
}

// The mapping defaults to "2", under which the writer checks DNs against tags and owner; the data
// row with mapping "1" expects no such checks.
Ownership tie(const QString &ownerDn, const QString &memberDn, const QString &ownerTag,
              const QString &memberTag, const QString &owner, const QString &mapping = "2")
{
    Ownership record;
    record.setValue(Ownership::e_owner_DN, ownerDn);
    record.setValue(Ownership::e_member_DN, memberDn);
    record.setValue(Ownership::e_owner_tag, ownerTag);
    record.setValue(Ownership::e_member_tag, memberTag);
    record.setValue(Ownership::e_owner, owner);
    record.setValue(Ownership::e_mapping_type, mapping);
    return record;
}
}

class TestRowWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local time well away from UTC, so the two cannot be confused.
        qputenv("TZ", "XYZ-5:45");
        // In POSIX TZ syntax the sign is inverted, so XYZ-5:45 puts local time 5 h 45 min ahead of
        // UTC. That gap is 20700 s, which the 600 s tolerances below cannot absorb. tzset makes
        // the C runtime reread TZ in this process.
        tzset();
        // A refused record is one line in the storage's category, off by
        // default: on here, so that the tests see which lines it is.
        QLoggingCategory::setFilterRules(QStringLiteral("pylo.storage.debug=true"));
    }

    void init()
    {
        // A new directory per test, so every test starts from the seeded rows alone; assigning
        // here destroys the previous QTemporaryDir, which removes its directory.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath("data.db");
        m_engine = StorageTest::openEngine(m_path);
        QVERIFY(m_engine->isReady());
        // Raw-SQL view of the same file the engine writes, used for every check.
        m_db = std::make_unique<Inspector>(m_path);
        RowWriter writer = this->writer();
        // One writer seeds all rows, and each seed write must return 0.
        QCOMPARE(writer.writeUserRow(user("ann", "1")), 0);
        QCOMPARE(writer.writeUserRow(user("bob", "1")), 0);
        // ann and bob each own a group named lobby, so a name alone does not pick out a group; the
        // "group of another owner" row relies on this.
        GroupData lobby = group("lobby", "ann"), hall = group("hall", "ann");
        GroupData bobLobby = group("lobby", "bob");
        DeviceData screen = device("10.0.0.1", "ann"), bobScreen = device("10.0.0.2", "bob");
        QCOMPARE(writer.writeGroupRow(lobby), 0);
        QCOMPARE(writer.writeGroupRow(hall), 0);
        QCOMPARE(writer.writeGroupRow(bobLobby), 0);
        QCOMPARE(writer.writeDeviceRow(screen), 0);
        QCOMPARE(writer.writeDeviceRow(bobScreen), 0);
        // The writes filled each record's DN. Those DNs are captured here under the placeholders
        // the data rows use, and dn() resolves them.
        m_dns = {{"$LOBBY", lobby.value(GroupData::e_DN)},
                 {"$HALL", hall.value(GroupData::e_DN)},
                 {"$BOBLOBBY", bobLobby.value(GroupData::e_DN)},
                 {"$SCREEN", screen.value(DeviceData::e_DN)},
                 {"$BOBSCREEN", bobScreen.value(DeviceData::e_DN)}};
    }

    void cleanup()
    {
        // The inspector and engine are released so the database file is closed before the next
        // init replaces m_dir and deletes the directory.
        m_db.reset();
        m_engine.reset();
    }

    void newGroupGetsDnWriteTimeAndAuthorityRow()
    {
        GroupData record = group("foyer", "ann");
        // A stale time that the write is expected to overwrite with the time of the write.
        record.setValue(GroupData::e_modified_time, "1999-01-01 00:00:00");
        QCOMPARE(writer().writeGroupRow(record), 0);

        const QString dn = record.value(GroupData::e_DN);
        // The DN comes back filled into the record as a positive number.
        QVERIFY(dn.toLongLong() > 0);
        const QString time = record.value(GroupData::e_modified_time);
        const QDateTime local = QDateTime::fromString(time, "yyyy-MM-dd hh:mm:ss");
        QVERIFY(local.isValid());
        // Local time compared with local now; under the +5:45 zone a UTC stamp would be about
        // 20700 s off and fail.
        QVERIFY(qAbs(local.secsTo(QDateTime::currentDateTime())) < 600);
        QCOMPARE(m_db->rows("SELECT group_name, owner, modified_time FROM PyloGroup WHERE DN = " + dn),
                 QStringList{"foyer|ann|" + time});

        const QStringList authority = m_db->rows(
            "SELECT data_type, data_DN, authority, name_space, create_time, modified_time FROM "
            "PyloDataAuthority WHERE data_type = 1 AND data_DN = " + dn);
        QCOMPARE(authority.size(), 1);
        const QStringList columns = authority.first().split('|');
        // The first four columns are compared exactly: type 1, the group's DN, 307 and the owner
        // as name space.
        QCOMPARE(columns.mid(0, 4), QStringList({"1", dn, "307", "ann"}));
        // SQLite's datetime(): UTC, not the local time of the write.
        QDateTime created = QDateTime::fromString(columns.at(4), "yyyy-MM-dd hh:mm:ss");
        // The text is read as UTC. Had create_time been written in local time, it would be 20700 s
        // ahead of UTC now and fail the check.
        created.setTimeZone(QTimeZone::utc());
        QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        // A new authority row starts with equal create and modified times.
        QCOMPARE(columns.at(5), columns.at(4));
    }

    void rewriteKeepsTheRowAndItsAuthority()
    {
        GroupData record = group("foyer", "ann");
        QCOMPARE(writer().writeGroupRow(record), 0);
        const QString dn = record.value(GroupData::e_DN);
        // Backdating create_time marks the authority row: if the rewrite replaced that row, this
        // value would be lost.
        QVERIFY(m_db->exec("UPDATE PyloDataAuthority SET create_time = '2000-01-01 00:00:00' "
                           "WHERE data_type = 1 AND data_DN = " + dn));
        record.setValue(GroupData::e_description, "front");
        QCOMPARE(writer().writeGroupRow(record), 0);
        // The rewrite reuses the DN the first write filled in instead of assigning another.
        QCOMPARE(record.value(GroupData::e_DN), dn);
        QCOMPARE(m_db->rows("SELECT description FROM PyloGroup WHERE group_name = 'foyer'"),
                 QStringList{"front"});
        QCOMPARE(m_db->rows("SELECT create_time FROM PyloDataAuthority WHERE data_type = 1 AND "
                            "data_DN = " + dn),
                 QStringList{"2000-01-01 00:00:00"});
    }

    void dnBinding_data()
    {
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<QString>("dn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("storedDn");
        // $NEW stands for the next DN after the current maximum. NULL requests one, while
        // lower-case null, empty text and abc are refused with -1.
        QTest::newRow("group NULL") << true << "NULL" << 0 << "$NEW";
        QTest::newRow("group number") << true << "4711" << 0 << "4711";
        QTest::newRow("group abc") << true << "abc" << -1 << "";
        QTest::newRow("group empty") << true << "" << -1 << "";
        QTest::newRow("group lower-case null") << true << "null" << -1 << "";
        QTest::newRow("device NULL") << false << "NULL" << 0 << "$NEW";
        QTest::newRow("device number") << false << "4711" << 0 << "4711";
        QTest::newRow("device abc") << false << "abc" << -1 << "";
    }

    void dnBinding()
    {
        QFETCH(bool, isGroup);
        QFETCH(QString, dn);
        QFETCH(int, status);
        QFETCH(QString, storedDn);
        const QString table = isGroup ? "PyloGroup" : "PyloDevice";
        const int rowsBefore = m_db->count(table);
        const QString maxBefore = m_db->value("SELECT max(DN) FROM " + table);
        // QTest fails a test whose ignored message never arrives, so this also checks that the
        // refusal is logged in exactly this wording.
        if (status != 0)
            QTest::ignoreMessage(
                QtDebugMsg, QRegularExpression("^RowWriter::write(Group|Device)Row refused: DN "
                                               "is not a number$"));

        GroupData g = group("new", "ann", dn);
        DeviceData d = device("new", "ann", dn);
        // One reference over either record, so the checks after the write read the DN the same way
        // for both types.
        DataObj &record = isGroup ? static_cast<DataObj &>(g) : static_cast<DataObj &>(d);
        const int dnKey = isGroup ? int(GroupData::e_DN) : int(DeviceData::e_DN);
        QCOMPARE(isGroup ? writer().writeGroupRow(g) : writer().writeDeviceRow(d), status);

        if (status != 0) {
            // On refusal nothing is inserted and the record's DN text is left as given.
            QCOMPARE(m_db->count(table), rowsBefore);
            QCOMPARE(record.value(dnKey), dn);
            return;
        }
        QCOMPARE(m_db->count(table), rowsBefore + 1);
        // For example, with max(DN) 3 before the write, NULL becomes 4 and the record carries 4
        // back.
        const QString expected =
            storedDn == "$NEW" ? QString::number(maxBefore.toLongLong() + 1) : storedDn;
        QCOMPARE(record.value(dnKey), expected);
        const QString nameColumn = isGroup ? "group_name" : "ip";
        QCOMPARE(m_db->value("SELECT " + nameColumn + " FROM " + table + " WHERE DN = " + expected),
                 "new");
    }

    void emptyTextsAreStoredAsEmptyText()
    {
        UserData carl = user("carl", "2");
        // Null QStrings, not empty ones; the writer is still expected to store them as empty text.
        carl.setValue(UserData::e_profile, QString());
        carl.setValue(UserData::e_extension1, QString());
        QCOMPARE(writer().writeUserRow(carl), 0);
        // An empty profile and an empty extension1, joined by '|'.
        QCOMPARE(m_db->rows("SELECT profile, extension1 FROM PyloUser WHERE user_name = 'carl'"),
                 QStringList{"|"});

        GroupData record = group("bare", "ann");
        record.setValue(GroupData::e_description, QString());
        QCOMPARE(writer().writeGroupRow(record), 0);
        // IS NULL yields 0, so the description is stored as text rather than NULL.
        QCOMPARE(m_db->value("SELECT description IS NULL FROM PyloGroup WHERE group_name = 'bare'"),
                 "0");
    }

    // A rewrite (every login is one) leaves the user in its place in the
    // user list and its rows and their rights where they were.
    void userRewriteKeepsOwnedRows()
    {
        // In row order, as the user list is read (no index covers it).
        const QString listed = "SELECT user_name, profile FROM PyloUser";
        // Captured before the rewrite; the whole list, order and profiles, must match afterwards.
        const QStringList before = m_db->rows(listed);
        const QString owned = "SELECT count(*) FROM PyloDataAuthority WHERE name_space = 'ann'";
        // Number of authority rows in ann's name space, which the rewrite must not change.
        const QString rights = m_db->value(owned);
        // Class changes from 1 to 0, and credential and last login are set, so the rewrite has
        // visible effects beside what it must keep.
        UserData ann = user("ann", "0");
        ann.setValue(UserData::e_credential, "c0ffee");
        ann.setValue(UserData::e_last_login, "2024-05-06 07:08:09");
        QCOMPARE(writer().writeUserRow(ann), 0);
        QCOMPARE(m_db->rows("SELECT credential, user_class, last_login FROM PyloUser WHERE "
                            "user_name = 'ann'"),
                 QStringList{"c0ffee|0|2024-05-06 07:08:09"});
        QCOMPARE(m_db->value("SELECT count(*) FROM PyloGroup WHERE owner = 'ann'"), "2");
        QCOMPARE(m_db->value(owned), rights);
        QCOMPARE(m_db->rows(listed), before);
    }

    void deleteUser()
    {
        // ann still owns the groups and device from init. Deleting her is expected to fail with -1
        // and a warning, leaving the user count at 3.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("deleteRow error, cmd"));
        QCOMPARE(writer().deleteUserRow("ann"), -1);
        QCOMPARE(m_db->count("PyloUser"), 3);

        QCOMPARE(writer().writeUserRow(user("carl", "2")), 0);
        QCOMPARE(writer().deleteUserRow("carl"), 0);
        // The second delete of carl finds no row and returns -11 rather than 0.
        QCOMPARE(writer().deleteUserRow("carl"), -11);
        QCOMPARE(m_db->count("PyloUser"), 3);
    }

    void deleteGroupAndDevice()
    {
        const QString lobby = m_dns["$LOBBY"], screen = m_dns["$SCREEN"];
        // A delete must match DN and owner: bob with ann's lobby DN finds no row, and neither does
        // a NULL DN.
        QCOMPARE(writer().deleteGroupRow(group("lobby", "bob", lobby)), -11);
        QCOMPARE(writer().deleteGroupRow(group("lobby", "ann", "NULL")), -11);
        QCOMPARE(writer().deleteGroupRow(group("lobby", "ann", lobby)), 0);
        // Deleting the group also removes its type 1 authority row.
        QCOMPARE(m_db->value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 1 AND "
                             "data_DN = " + lobby),
                 "0");
        // A non-number DN here gives -11, not the -1 that a write gives.
        QCOMPARE(writer().deleteDeviceRow(device("10.0.0.1", "ann", "abc")), -11);
        QCOMPARE(writer().deleteDeviceRow(device("10.0.0.1", "ann", screen)), 0);
        QCOMPARE(writer().deleteDeviceRow(device("10.0.0.1", "ann", screen)), -11);
        QCOMPARE(m_db->value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 2 AND "
                             "data_DN = " + screen),
                 "0");
    }

    void insertOwnership_data()
    {
        QTest::addColumn<QString>("ownerDn");
        QTest::addColumn<QString>("memberDn");
        QTest::addColumn<QString>("ownerTag");
        QTest::addColumn<QString>("memberTag");
        QTest::addColumn<QString>("mapping");
        QTest::addColumn<int>("status");
        // owner_DN|member_DN of the new row; for a refused one the reason logged.
        QTest::addColumn<QString>("stored");
        // Zero DNs are filled from the tags: the owner's group named owner_tag and the owner's
        // device whose ip is member_tag. The $ names are resolved by dn() both in the record and
        // in the expected text.
        QTest::newRow("filled by tags") << "0" << "0" << "lobby" << "10.0.0.1" << "2" << 0
                                        << "$LOBBY|$SCREEN";
        QTest::newRow("given DNs") << "$HALL" << "$SCREEN" << "hall" << "10.0.0.1" << "2" << 0
                                   << "$HALL|$SCREEN";
        // 'x' and '' are not numbers and are treated like 0, so the tags fill both DNs.
        QTest::newRow("non-number DN is 0") << "x" << "" << "hall" << "10.0.0.1" << "2" << 0
                                            << "$HALL|$SCREEN";
        // A given DN must be that of the group the tag names and the owner owns; otherwise -5.
        QTest::newRow("group DN of another name") << "$LOBBY"
                                                  << "0"
                                                  << "hall"
                                                  << "10.0.0.1"
                                                  << "2" << -5 << "Invalid Group DN";
        QTest::newRow("group of another owner") << "$BOBLOBBY"
                                                << "0"
                                                << "lobby"
                                                << "10.0.0.1"
                                                << "2" << -5 << "Invalid Group DN";
        QTest::newRow("device of another owner") << "0"
                                                 << "$BOBSCREEN"
                                                 << "lobby"
                                                 << "10.0.0.2"
                                                 << "2" << -5 << "Invalid Device DN";
        QTest::newRow("no group of that name") << "0"
                                               << "0"
                                               << "attic"
                                               << "10.0.0.1"
                                               << "2" << -1 << "no group \"attic\" of the owner";
        QTest::newRow("no device of that ip") << "0"
                                              << "0"
                                              << "lobby"
                                              << "10.9.9.9"
                                              << "2" << -1 << "no device \"10.9.9.9\" of the owner";
        // With mapping 1 neither DN is checked against tags or owner, and both are stored as
        // given.
        QTest::newRow("other mapping: no checks") << "17" << "18" << "any" << "thing" << "1" << 0
                                                  << "17|18";
        QTest::newRow("mapping not a number")
            << "0"
            << "0"
            << "lobby"
            << "10.0.0.1"
            << "two" << -1 << "mapping_type or DN is not a number";
    }

    void insertOwnership()
    {
        QFETCH(QString, ownerDn);
        QFETCH(QString, memberDn);
        QFETCH(QString, ownerTag);
        QFETCH(QString, memberTag);
        QFETCH(QString, mapping);
        QFETCH(int, status);
        QFETCH(QString, stored);
        // The reason is escaped because an IP's dots are regex characters, and it is anchored so
        // the whole line must match.
        if (status != 0)
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^RowWriter::insertOwnershipRow refused: "
                                                    + QRegularExpression::escape(stored) + "$"));
        // The owner is ann in every row; dn() turns placeholders into the DNs from init and leaves
        // other texts as they are.
        Ownership record = tie(dn(ownerDn), dn(memberDn), ownerTag, memberTag, "ann", mapping);
        QCOMPARE(writer().insertOwnershipRow(record), status);
        if (status != 0) {
            // No ownership exists before this test, so a count of 0 shows a refused insert wrote
            // nothing, not even its authority row.
            QCOMPARE(m_db->count("PyloOwnership"), 0);
            QCOMPARE(m_db->value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 3"), "0");
            // The record's DN still reads "NULL" after a refusal.
            QCOMPARE(record.value(Ownership::e_DN), "NULL");
            return;
        }
        const QString newDn = record.value(Ownership::e_DN);
        // The expected DNs go through dn() too, so "$HALL|$SCREEN" compares against the real
        // numbers.
        QCOMPARE(m_db->rows("SELECT owner_DN, member_DN FROM PyloOwnership WHERE DN = " + newDn),
                 QStringList{dn(stored.section('|', 0, 0)) + '|' + dn(stored.section('|', 1, 1))});
        // Each new ownership gets a type 3 authority row in the owner's name space.
        QCOMPARE(m_db->rows("SELECT authority, name_space FROM PyloDataAuthority WHERE "
                            "data_type = 3 AND data_DN = " + newDn),
                 QStringList{"307|ann"});
    }

    void insertExistingOwnership()
    {
        Ownership first = tie("0", "0", "lobby", "10.0.0.1", "ann");
        QCOMPARE(writer().insertOwnershipRow(first), 0);
        Ownership again = tie("0", "0", "lobby", "10.0.0.1", "ann");
        // The same tags and owner resolve to the same DNs again, and the writer answers -10
        // instead of adding a second row.
        QCOMPARE(writer().insertOwnershipRow(again), -10);
        QCOMPARE(again.value(Ownership::e_DN), "NULL");
        QCOMPARE(m_db->count("PyloOwnership"), 1);
    }

    // A delete finds its one row first (by tags, else by DNs) and then
    // removes exactly that row.
    void deleteOwnership()
    {
        // Reader and writers share the engine's connection.
        AccessDataReader reader(m_engine->connection());
        qlonglong dn = 0;
        Ownership byTags = tie("0", "0", "lobby", "10.0.0.1", "ann");
        QCOMPARE(writer().insertOwnershipRow(byTags), 0);
        // The lookup by tags returns the DN the insert filled into byTags.
        QCOMPARE(reader.findOwnershipRow(byTags, &dn), 0);
        QCOMPARE(QString::number(dn), byTags.value(Ownership::e_DN));
        QCOMPARE(writer().deleteOwnershipRow(dn), 0);
        QCOMPARE(m_db->count("PyloOwnership"), 0);
        QCOMPARE(m_db->value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 3"), "0");
        // The row is gone, so a second delete of the same DN returns -11.
        QCOMPARE(writer().deleteOwnershipRow(dn), -11);

        Ownership stored = tie("0", "0", "hall", "10.0.0.1", "ann");
        QCOMPARE(writer().insertOwnershipRow(stored), 0);
        // Tags that match nothing: the DNs find the row.
        QCOMPARE(reader.findOwnershipRow(
                     tie(m_dns["$HALL"], m_dns["$SCREEN"], "renamed", "10.0.0.1", "ann"), &dn),
                 0);
        QCOMPARE(QString::number(dn), stored.value(Ownership::e_DN));
        // Nothing matches here: an empty owner DN with unknown tags, non-number DNs, or the right
        // DNs under another owner all give -11.
        QCOMPARE(reader.findOwnershipRow(tie("", m_dns["$SCREEN"], "renamed", "x", "ann"), &dn),
                 -11);
        QCOMPARE(reader.findOwnershipRow(tie("abc", "def", "renamed", "x", "ann"), &dn), -11);
        QCOMPARE(reader.findOwnershipRow(
                     tie(m_dns["$HALL"], m_dns["$SCREEN"], "renamed", "x", "bob"), &dn),
                 -11);
        // Lookups change nothing, so the hall row remains.
        QCOMPARE(m_db->count("PyloOwnership"), 1);
    }

    void ownershipLookupOfSeveralRows()
    {
        // Raw inserts bypass the writer, which would refuse the duplicate with -10, to create two
        // identical rows.
        for (int i = 0; i < 2; ++i)
            QVERIFY(m_db->exec("INSERT INTO PyloOwnership (owner_DN, member_DN, owner_tag, "
                               "member_tag, mapping_type, owner) VALUES (1, 1, 'twin', 'twin', 1, "
                               "'ann')"));
        AccessDataReader reader(m_engine->connection());
        qlonglong dn = 0;
        // Two matches by tags give -5. With tags that match nothing, DNs 1 and 1 still match both
        // rows, again giving -5.
        QCOMPARE(reader.findOwnershipRow(tie("1", "1", "twin", "twin", "ann", "1"), &dn), -5);
        QCOMPARE(reader.findOwnershipRow(tie("1", "1", "none", "none", "ann", "1"), &dn), -5);
        // An ambiguous lookup deletes nothing.
        QCOMPARE(m_db->count("PyloOwnership"), 2);
    }

    void moveOwnership()
    {
        Ownership old = tie("0", "0", "lobby", "10.0.0.1", "ann");
        QCOMPARE(writer().insertOwnershipRow(old), 0);
        const qlonglong oldDn = old.value(Ownership::e_DN).toLongLong();

        Ownership moved = tie("0", "0", "hall", "10.0.0.1", "ann");
        // The move removes the lobby row and inserts the new one with its owner DN filled from the
        // hall tag, so one row remains.
        QCOMPARE(writer().moveOwnershipRow(oldDn, moved), 0);
        QCOMPARE(m_db->rows("SELECT owner_tag, owner_DN FROM PyloOwnership"),
                 QStringList{"hall|" + m_dns["$HALL"]});
        QVERIFY(moved.value(Ownership::e_DN) != "NULL");

        // No row of that DN: nothing is inserted.
        Ownership again = tie("0", "0", "lobby", "10.0.0.1", "ann");
        // An old DN with no row gives -11, and the new membership is not inserted.
        QCOMPARE(writer().moveOwnershipRow(999999, again), -11);
        QCOMPARE(m_db->rows("SELECT owner_tag FROM PyloOwnership"), QStringList{"hall"});

        // The insert is refused: the old membership stays.
        QTest::ignoreMessage(QtDebugMsg, "RowWriter::insertOwnershipRow refused: Invalid Group DN");
        // bob's lobby DN under ann makes the insert refuse with -5. The move returns that status,
        // and the hall row and its single authority row stay.
        Ownership refused = tie(m_dns["$BOBLOBBY"], "0", "lobby", "10.0.0.1", "ann");
        QCOMPARE(writer().moveOwnershipRow(moved.value(Ownership::e_DN).toLongLong(), refused), -5);
        QCOMPARE(m_db->rows("SELECT owner_tag FROM PyloOwnership"), QStringList{"hall"});
        QCOMPARE(m_db->value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 3"), "1");
        QCOMPARE(refused.value(Ownership::e_DN), "NULL");
    }

    void deleteAllOfOwner()
    {
        Ownership member = tie("0", "0", "lobby", "10.0.0.1", "ann");
        QCOMPARE(writer().insertOwnershipRow(member), 0);
        // Data types 0 and 4 are refused with -1; an owner with no rows gives 0.
        QCOMPARE(writer().deleteAllOfOwner(0, "ann"), -1);
        QCOMPARE(writer().deleteAllOfOwner(4, "ann"), -1);
        QCOMPARE(writer().deleteAllOfOwner(1, "nobody"), 0);
        // ann's ownerships (type 3) go first, then her groups (type 1). bob's group and both
        // devices stay, with their authority rows.
        QCOMPARE(writer().deleteAllOfOwner(3, "ann"), 0);
        QCOMPARE(writer().deleteAllOfOwner(1, "ann"), 0);
        QCOMPARE(m_db->rows("SELECT owner FROM PyloGroup"), QStringList{"bob"});
        QCOMPARE(m_db->rows("SELECT data_type, name_space FROM PyloDataAuthority ORDER BY "
                            "data_type, name_space"),
                 QStringList({"1|bob", "2|ann", "2|bob"}));
        // Type 2 removes ann's device, leaving bob's.
        QCOMPARE(writer().deleteAllOfOwner(2, "ann"), 0);
        QCOMPARE(m_db->rows("SELECT ip FROM PyloDevice"), QStringList{"10.0.0.2"});
    }

    void failuresNeverLogBoundValues()
    {
        // Every insert into PyloUser now aborts with SQLite's message 'refused', forcing the
        // writer's error path.
        QVERIFY(m_db->exec("CREATE TRIGGER refuseUsers BEFORE INSERT ON PyloUser BEGIN "
                           "SELECT RAISE(ABORT, 'refused'); END"));
        UserData secret = user("dave", "1");
        secret.setValue(UserData::e_credential, "0123456789abcdef0123456789abcdef01234567");
        secret.setValue(UserData::e_extension1, "sp_token-secret");
        g_messages.clear();
        // Installed only around the write, so the list holds just that call's messages; the
        // previous handler, which QtTest uses, is back before any check.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const int status = writer().writeUserRow(secret);
        qInstallMessageHandler(previous);
        QCOMPARE(status, -1);
        // One message carrying the command label and the database error, but none of the
        // credential, extension or user name bound into the statement.
        QCOMPARE(g_messages.size(), 1);
        QVERIFY(g_messages.first().contains("insertOrReplace error, cmd"));
        QVERIFY(g_messages.first().contains("refused"));
        QVERIFY(!g_messages.first().contains("0123456789abcdef"));
        QVERIFY(!g_messages.first().contains("token-secret"));
        QVERIFY(!g_messages.first().contains("dave"));
    }

private:
    // A new RowWriter on the engine's connection per call, so tests build one wherever needed and
    // keep none between calls.
    RowWriter writer() const { return RowWriter(m_engine->connection()); }
    // Maps a placeholder to its seeded DN; any other text, such as "0", "17" or "x", passes
    // through unchanged.
    QString dn(const QString &text) const { return m_dns.value(text, text); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<LocalStorage> m_engine;
    std::unique_ptr<Inspector> m_db;
    // Filled in init; its keys are the $ names used in data rows and expected values.
    QHash<QString, QString> m_dns;
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestRowWriter)
#include "tst_rowwriter.moc"

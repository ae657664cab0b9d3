/*
 * Checks the user reads of the storage engine against a Database fixture built anew for each test
 * function. Each slot edits PyloUser rows through the fixture's connection or a prepared query,
 * then calls readUser, readAllUsers, readUsers or UserReader::userClassOf and compares the
 * returned status with the names or fields produced. Two local helpers reduce a result list to
 * user names and build a DataFilter. Data-driven slots pair a _data table with a body that fetches
 * its columns; classFilter sorts the found names only as far as the database leaves their order
 * open.
 */
#include "AccessFixture.h"

#include "model/DataFilter.h"
#include "model/GroupVisibleParam.h"
#include "model/UserProfileParam.h"
#include "storage/UserReader.h"

#include <QtTest>

using namespace AccessFixture;

namespace {
// Keeps list order, so callers whose rows come in database order sort the result before comparing;
// an empty list gives an empty list.
QStringList names(const DataObjList &users)
{
    QStringList out;
    for (const pDataObj &user : users)
        out << user->value(UserData::e_user_name);
    return out;
}

// The attribute defaults to the user class, the only attribute the classFilter rows narrow by;
// mode and values are copied in unchecked, so rows can pass a mode the engine does not know.
DataFilter makeFilter(int mode, const QStringList &values, int attribute = DataFilter::e_userClass)
{
    DataFilter filter;
    filter.attribute = attribute;
    filter.mode = mode;
    filter.values = values;
    return filter;
}
}

// Reads of the user table: one user, all users, the class filter, profile
// normalisation and the class lookup.
class TestUserReads : public QObject
{
    Q_OBJECT

private slots:
    // Each test function gets its own Database, made before it runs and released by cleanup after
    // it, so row edits stay within one test.
    void init() { m_data = std::make_unique<Database>(); }
    void cleanup() { m_data.reset(); }

    // A stored name returns 0 with every checked field taken from the row, the credential being
    // forty 'a' characters; isDirty stays false, so a plain read marks nothing to be written back.
    void readUserGivesTheStoredRowClean()
    {
        // NULL reads as the empty text, not as the record's default.
        QVERIFY(m_data->db().exec("UPDATE PyloUser SET login_info = NULL WHERE user_name = 'ann'"));
        QSharedPointer<UserData> user;
        QCOMPARE(m_data->engine().readUser("ann", user), 0);
        QVERIFY(user);
        QCOMPARE(user->value(UserData::e_user_name), QString("ann"));
        QCOMPARE(user->value(UserData::e_user_class), QString("1"));
        QCOMPARE(user->value(UserData::e_credential), QString(40, 'a'));
        QCOMPARE(user->value(UserData::e_login_info), QString(""));
        QVERIFY(!user->isDirty());
    }

    // A name with no row returns -11 and leaves the caller's pointer alone: the test seeds it with
    // its own object and checks that the same object is still held.
    void readUserOfAMissingNameLeavesThePointer()
    {
        auto before = QSharedPointer<UserData>::create();
        QSharedPointer<UserData> user = before;
        QCOMPARE(m_data->engine().readUser("nobody", user), -11);
        QCOMPARE(user, before);
    }

    // Three AppData shapes inside a stored profile: plain group text is expected to be rewritten
    // by the read, base64 text and a missing key are not. The base64 row holds the encoding of an
    // empty param only as a marker, which the body replaces.
    void profileNormalisation_data()
    {
        QTest::addColumn<QString>("appData");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("plain group visibility") << "g-a,g-b" << true;
        QTest::newRow("base64 group visibility")
            << GroupVisibleParam("").toString(true) << false;
        QTest::newRow("no AppData") << "" << false;
    }

    void profileNormalisation()
    {
        QFETCH(QString, appData);
        QFETCH(bool, rewritten);
        // The marker row is recognised by the same empty encoding and replaced by a base64
        // GroupVisibleParam holding 'g-a,g-b', so the plain and base64 rows carry the same groups.
        if (appData == GroupVisibleParam("").toString(true)) {
            GroupVisibleParam visible;
            visible.setValue(GroupVisibleParam::e_GroupVisibleSetting, "g-a,g-b");
            appData = visible.toString(true);
        }
        UserProfileParam profile;
        profile.setValue(UserProfileParam::e_Description, "desk");
        // With no AppData the key is left out of the profile entirely rather than set to empty
        // text.
        if (!appData.isEmpty())
            profile.setValue(UserProfileParam::e_AppData, appData);
        const QString stored = profile.toString(true);
        QSqlQuery update(m_data->db().db());
        QVERIFY(update.prepare("UPDATE PyloUser SET profile = ? WHERE user_name = 'ann'"));
        update.addBindValue(stored);
        QVERIFY(update.exec());

        QSharedPointer<UserData> user;
        QCOMPARE(m_data->engine().readUser("ann", user), 0);
        // isDirty tells whether readUser changed the profile in memory, and it must match the
        // row's rewritten column.
        QCOMPARE(user->isDirty(), rewritten);
        const UserProfileParam read(user->value(UserData::e_profile));
        QCOMPARE(read.value(UserProfileParam::e_Description), QString("desk"));
        // An unchanged profile must come back as exactly the stored text.
        if (!rewritten) {
            QCOMPARE(user->value(UserData::e_profile), stored);
            return;
        }
        // A rewritten profile keeps its description and now holds AppData as base64 that still
        // decodes to the same group list.
        const QString newAppData = read.value(UserProfileParam::e_AppData);
        QVERIFY(isBase64Text(newAppData.toUtf8()));
        QCOMPARE(GroupVisibleParam(newAppData).value(GroupVisibleParam::e_GroupVisibleSetting),
                 QString("g-a,g-b"));
        // The stored row is not changed by a read.
        QCOMPARE(m_data->db().value("SELECT profile FROM PyloUser WHERE user_name = 'ann'"), stored);
    }

    // Sorted because readAllUsers gives the database's row order; the expected list is the
    // fixture's six users, kShared among them.
    void readAllUsers()
    {
        DataObjList users;
        QCOMPARE(m_data->engine().readAllUsers(users), 0);
        QStringList all = names(users);
        all.sort();
        QCOMPARE(all, QStringList({kShared, "adm", "amy", "ann", "bob", "root"}));
    }

    // A separate engine on a fresh file, emptied through a second connection: an empty table must
    // give -1, not 0, and leave the list empty.
    void readAllUsersOfAnEmptyTableIsFailure()
    {
        QTemporaryDir dir;
        auto engine = StorageTest::openEngine(dir.filePath("data.db"));
        StorageTest::Inspector db(dir.filePath("data.db"));
        QVERIFY(db.exec("DELETE FROM PyloUser"));
        DataObjList users;
        QCOMPARE(engine->readAllUsers(users), -1);
        QVERIFY(users.isEmpty());
    }

    // Columns are attribute, mode, values, status and names. The non-number 'x' selects nothing, a
    // repeated value lists its users twice, exclude keeps users whose class text matches none of
    // the values, an empty result gives -11, an unknown mode or filter gives -12, and a filter on
    // another attribute reads every user.
    void classFilter_data()
    {
        QTest::addColumn<int>("attribute");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expected");
        const int include = DataFilter::e_include, exclude = DataFilter::e_exclude;
        QTest::newRow("include 2 and a non-number")
            << int(DataFilter::e_userClass) << include << QStringList{"2", "x"} << 0 << QStringList{"bob"};
        QTest::newRow("a value twice gives its users twice")
            << int(DataFilter::e_userClass) << include << QStringList{"1", "1"} << 0 << QStringList{"amy", "ann", "amy", "ann"};
        QTest::newRow("exclude compares texts")
            << int(DataFilter::e_userClass) << exclude << QStringList{"1", "0"} << 0 << QStringList{"bob", "root"};
        QTest::newRow("nothing selected") << int(DataFilter::e_userClass) << include << QStringList{"5"} << -11 << QStringList{};
        QTest::newRow("other mode") << int(DataFilter::e_userClass) << 2 << QStringList{"1"} << -12 << QStringList{};
        QTest::newRow("unknown filter") << int(DataFilter::e_unknown) << include << QStringList{"1"} << -12
                                        << QStringList{};
        QTest::newRow("other attribute reads all")
            << int(DataFilter::e_userName) << include << QStringList{"1"} << 0
            << QStringList{kShared, "adm", "amy", "ann", "bob", "root"};
    }

    void classFilter()
    {
        QFETCH(int, attribute);
        QFETCH(int, mode);
        QFETCH(QStringList, values);
        const DataFilter filter = makeFilter(mode, values, attribute);
        QFETCH(int, status);
        QFETCH(QStringList, expected);
        DataObjList users;
        QCOMPARE(m_data->engine().readUsers(users, filter), status);
        QStringList found = names(users);
        // Row order within one class statement is the database's; compare per value.
        if (filter.attribute != DataFilter::e_userClass || filter.mode == DataFilter::e_exclude)
            found.sort();
        else if (found.size() == 4) {
            // Only the duplicate-value row yields four names, one block of two per value, so each
            // half is sorted alone: ann,amy,ann,amy becomes amy,ann,amy,ann.
            std::sort(found.begin(), found.begin() + 2);
            std::sort(found.begin() + 2, found.end());
        }
        QCOMPARE(found, expected);
    }

    // Pairs the stored class text with what userClassOf must report: numeric text passes through
    // as its number, while non-numeric and empty text both give 2.
    void classLookup_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("userClass");
        QTest::newRow("number") << "0" << 0;
        QTest::newRow("power user") << "99" << 99;
        QTest::newRow("not a number is a guest") << "admin" << 2;
        QTest::newRow("empty is a guest") << "" << 2;
    }

    void classLookup()
    {
        QFETCH(QString, stored);
        QFETCH(int, userClass);
        QSqlQuery update(m_data->db().db());
        QVERIFY(update.prepare("UPDATE PyloUser SET user_class = ? WHERE user_name = 'bob'"));
        update.addBindValue(stored);
        QVERIFY(update.exec());
        // The reader runs on the engine's own connection; an unknown name gives -1 and, unlike a
        // failed statement, leaves failed() false.
        UserReader reader(m_data->engine().connection());
        QCOMPARE(reader.userClassOf("bob"), userClass);
        QCOMPARE(reader.userClassOf("nobody"), -1);
        QVERIFY(!reader.failed());
    }

    void failedStatementIsFailure()
    {
        // setBusyTimeout is static, so it is zeroed only around constructing this second engine
        // and set back to 5000 before any other engine is made.
        LocalStorage::setBusyTimeout(0);
        LocalStorage engine(m_data->engine().path(), StorageTest::privateCredential());
        LocalStorage::setBusyTimeout(5000);
        QVERIFY(engine.isReady());
        // Readers never wait for a writer (write-ahead log): the statements
        // fail because the table is gone for a while.
        QVERIFY(m_data->db().exec("ALTER TABLE PyloUser RENAME TO PyloUserAway"));
        // One warning is expected per read below, since each of the three statements meets the
        // renamed table.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqlRows::each .* error"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqlRows::each .* error"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqlRows::each .* error"));
        QSharedPointer<UserData> user;
        // Each read returns -1 and produces nothing; readAllUsers and readUsers share one list,
        // which must still be empty after both.
        QCOMPARE(engine.readUser("ann", user), -1);
        QVERIFY(!user);
        DataObjList users;
        QCOMPARE(engine.readAllUsers(users), -1);
        QCOMPARE(engine.readUsers(users, makeFilter(DataFilter::e_include, {"1"})), -1);
        QVERIFY(users.isEmpty());
        // Renames the table back so the fixture's database ends the test as it began.
        QVERIFY(m_data->db().exec("ALTER TABLE PyloUserAway RENAME TO PyloUser"));
    }

private:
    std::unique_ptr<Database> m_data;
};

QTEST_GUILESS_MAIN(TestUserReads)
#include "tst_userreads.moc"

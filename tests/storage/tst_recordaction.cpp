/*
 * Drives LocalStorage::action and privateAction with one record at a time: a group, device,
 * ownership tie or user. Each test checks the returned result code and the rows stored afterwards.
 * The table-driven tests combine a record kind, an operation (write, delete, delete-all, check,
 * create-user), a name space and an actor from kActors. The two helpers below turn the short keys
 * of the data rows into real name spaces and owners. init builds a freshly seeded Database for
 * every test. Further tests cover renames onto names in use, failing lookups, a locked database,
 * nesting in a caller's transaction and concurrent creation.
 */
#include "AccessFixture.h"

#include "model/BatchDescriptorData.h"
#include "model/UserProfileParam.h"
#include "storage/Credential.h"

#include <QSemaphore>
#include <QtTest>

#include <thread>

using namespace AccessFixture;

namespace {
const QString kStoredCredential(40, QLatin1Char('a'));

// Maps a data-row key to the name space passed to action. "own" becomes the acting user's name and
// "shared" the shared name space. Any other text, including an empty string, is passed as given.
QString nameSpaceFor(const QString &key, const Actor &actor)
{
    if (key == "own")
        return actor.name;
    if (key == "shared")
        return kShared;
    return key;
}

// Maps a data-row key to the owner written into the record. "$actor" names the acting user and
// "shared" the shared name space. Other text such as "amy" is a literal owner, which lets a row
// present a record belonging to someone else.
QString ownerFor(const QString &key, const Actor &actor)
{
    if (key == "$actor")
        return actor.name;
    if (key == "shared")
        return kShared;
    return key;
}
}

// Record writes: kind x operation x actor, with the result codes and what is
// stored afterwards.
class TestRecordAction : public QObject
{
    Q_OBJECT

private slots:
    // A refused record is one line in the storage's category, off by
    // default: on here, so that the tests see which lines it is.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("pylo.storage.debug=true"));
    }

    void init()
    {
        // Each test starts from the same seeded data. There are three groups, one shared, one of
        // ann and one of amy, as the delete-all rows and the count of 3 further down confirm.
        m_data = std::make_unique<Database>();
        if (QTest::currentTestFailed())
            return;
    }

    void cleanup() { m_data.reset(); }

    void groupsAndDevices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("nameSpace");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("authority"); // "<reference>=<value>" set before the write
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QStringList>("rows");

        // In these rows, 1 updates an existing record and 0 creates or deletes one. -6 refuses for
        // lack of rights, -10 reports a name or record that exists and -11 one that does not. -1
        // rejects the request outright.
        const int W = DataSet::e_write, D = DataSet::e_delete, DALL = DataSet::e_deleteAll,
                  CHK = DataSet::e_check, CU = DataSet::e_createUser;
        // $PUB_G and $ANN_G are placeholders; m_data->resolve replaces them with the seeded DNs
        // before the query runs.
        const QString pubG = "SELECT description, owner FROM PyloGroup WHERE DN = $PUB_G";
        const QString annG = "SELECT description, owner FROM PyloGroup WHERE DN = $ANN_G";
        const QString newG = "SELECT owner FROM PyloGroup WHERE group_name = 'g-new'";
        // The rows read back as description|owner. Untouched keeps the seeded empty description;
        // edited carries the text the test writes into every record.
        const QStringList untouchedPub = {"|" + kShared};
        const QStringList editedPub = {"edited|" + kShared};

        // An existing shared group: rows of the shared name space belong to
        // the private user (class 0), so the class bit lets administrators write.
        for (const auto &[actor, result] : QList<QPair<QString, int>>{
                 {"owner", -6}, {"sameClass", -6}, {"admin", 1}, {"power", 1}, {"guest", -6},
                 {"private", 1}}) {
            // The record names the shared owner and the seeded DN. Only a result of 1 leaves
            // "edited" stored.
            QTest::addRow("group W shared existing by %s", qPrintable(actor))
                << "Group" << W << "shared" << actor << "g-pub" << "shared" << "$PUB_G" << ""
                << result << pubG << (result == 1 ? editedPub : untouchedPub);
        }
        // The record cannot claim another owner to pass the checks.
        QTest::newRow("group W shared existing, guest claims to own it")
            << "Group" << W << "shared" << "guest" << "g-pub" << "$actor" << "$PUB_G" << ""
            << -6 << pubG << untouchedPub;
        QTest::newRow("group W shared, others-write bit lets the guest write")
            << "Group" << W << "shared" << "guest" << "g-pub" << "shared" << "$PUB_G"
            << "$PUB_G=819" << 1 << pubG << editedPub;
        // With the row's authority set to 0, the administrator is refused but the power user still
        // writes, so these two classes are not checked the same way.
        QTest::newRow("group W shared, authority 0 stops the administrator")
            << "Group" << W << "shared" << "admin" << "g-pub" << "shared" << "$PUB_G"
            << "$PUB_G=0" << -6 << pubG << untouchedPub;
        QTest::newRow("group W shared, authority 0 passes the power user")
            << "Group" << W << "shared" << "power" << "g-pub" << "shared" << "$PUB_G"
            << "$PUB_G=0" << 1 << pubG << editedPub;

        // A new shared group: classes 0, 1 and 99 may create.
        for (const auto &[actor, result] : QList<QPair<QString, int>>{
                 {"owner", 0}, {"admin", 0}, {"power", 0}, {"guest", -6}, {"private", 0}}) {
            // A new record has the DN "NULL". A created group is stored under the shared owner
            // even though the record names the actor.
            QTest::addRow("group W shared new by %s", qPrintable(actor))
                << "Group" << W << "shared" << actor << "g-new" << "$actor" << "NULL" << ""
                << result << newG << (result == 0 ? QStringList{kShared} : QStringList{});
        }
        // Creating a name that already exists in the shared space returns -10 and leaves a single
        // g-pub.
        QTest::newRow("group W shared new, name taken")
            << "Group" << W << "shared" << "owner" << "g-pub" << "$actor" << "NULL" << "" << -10
            << "SELECT count(*) FROM PyloGroup WHERE group_name = 'g-pub'" << QStringList{"1"};
        // A check only reports existence: -10 for a name in use and -11 for a missing one, even
        // for a guest, and it stores nothing.
        QTest::newRow("group CHK shared existing name")
            << "Group" << CHK << "shared" << "guest" << "g-pub" << "$actor" << "NULL" << ""
            << -10 << newG << QStringList{};
        QTest::newRow("group CHK shared missing name")
            << "Group" << CHK << "shared" << "guest" << "g-new" << "$actor" << "NULL" << ""
            << -11 << newG << QStringList{};
        // Create-user on a group returns -11 for a new name and -1 for an existing one; neither
        // changes any row.
        QTest::newRow("group CU of a new group")
            << "Group" << CU << "shared" << "owner" << "g-new" << "$actor" << "NULL" << ""
            << -11 << newG << QStringList{};
        QTest::newRow("group CU of an existing group")
            << "Group" << CU << "shared" << "admin" << "g-pub" << "shared" << "$PUB_G" << ""
            << -1 << pubG << untouchedPub;
        // Deleting a shared group takes more than a general user's rights. The administrator's
        // delete returns 0 and removes the row.
        QTest::newRow("group D shared by a general user")
            << "Group" << D << "shared" << "owner" << "g-pub" << "shared" << "$PUB_G" << ""
            << -6 << pubG << untouchedPub;
        QTest::newRow("group D shared by an administrator")
            << "Group" << D << "shared" << "admin" << "g-pub" << "shared" << "$PUB_G" << "" << 0
            << pubG << QStringList{};
        QTest::newRow("group DALL shared by a guest")
            << "Group" << DALL << "shared" << "guest" << "g-none" << "$actor" << "NULL" << ""
            << -6 << pubG << untouchedPub;
        // A delete-all needs the right to delete every row it removes.
        QTest::newRow("group DALL shared by a general user")
            << "Group" << DALL << "shared" << "owner" << "g-none" << "$actor" << "NULL" << ""
            << -6 << pubG << untouchedPub;
        // Delete-all in the shared space removes only the shared group; ann's and amy's stay.
        QTest::newRow("group DALL shared by an administrator")
            << "Group" << DALL << "shared" << "admin" << "g-none" << "$actor" << "NULL" << ""
            << 0 << "SELECT owner FROM PyloGroup ORDER BY DN" << QStringList{"ann", "amy"};
        // With the same authority value that let the guest write above, a general user may delete
        // all. With authority 0 even the administrator is refused and nothing is removed, so the
        // delete-all is all or nothing.
        QTest::newRow("group DALL shared, others-write bit lets a general user")
            << "Group" << DALL << "shared" << "owner" << "g-none" << "$actor" << "NULL"
            << "$PUB_G=819" << 0 << pubG << QStringList{};
        QTest::newRow("group DALL shared, a row the administrator may not write")
            << "Group" << DALL << "shared" << "admin" << "g-none" << "$actor" << "NULL"
            << "$PUB_G=0" << -6 << pubG << untouchedPub;

        // The actor's own name space.
        QTest::newRow("group W own existing by its owner")
            << "Group" << W << "own" << "owner" << "g-ann" << "$actor" << "$ANN_G" << "" << 1
            << annG << QStringList{"edited|ann"};
        // Acting in ann's own name space on a record that names amy's group and owner gives -1,
        // and amy's row stays unchanged.
        QTest::newRow("group W own, record of another owner")
            << "Group" << W << "own" << "owner" << "g-ann" << "amy" << "$AMY_G" << "" << -1
            << "SELECT description FROM PyloGroup WHERE DN = $AMY_G" << QStringList{""};
        // Only the owner may write ann's DN in this name space. A user of the same class and the
        // power user are both refused.
        QTest::newRow("group W foreign DN by a user of the same class")
            << "Group" << W << "own" << "sameClass" << "g-ann" << "$actor" << "$ANN_G" << ""
            << -6 << annG << QStringList{"|ann"};
        QTest::newRow("group W foreign DN by the power user")
            << "Group" << W << "own" << "power" << "g-ann" << "$actor" << "$ANN_G" << "" << -6
            << annG << QStringList{"|ann"};
        // Naming ann's group as shared does not let an administrator move it into the shared
        // space.
        QTest::newRow("group W foreign DN into the shared name space")
            << "Group" << W << "shared" << "admin" << "g-ann" << "shared" << "$ANN_G" << "" << -6
            << annG << QStringList{"|ann"};
        // A numeric DN with no row gives -11, while a DN that is not a number gives -1. Neither
        // creates a row.
        QTest::newRow("group W of a DN that does not exist")
            << "Group" << W << "own" << "owner" << "g-x" << "$actor" << "999999" << "" << -11
            << "SELECT count(*) FROM PyloGroup WHERE DN = 999999" << QStringList{"0"};
        QTest::newRow("group W of a DN that is not a number")
            << "Group" << W << "own" << "owner" << "g-x" << "$actor" << "abc" << "" << -1
            << "SELECT count(*) FROM PyloGroup WHERE group_name = 'g-x'" << QStringList{"0"};
        QTest::newRow("group W own new, name taken")
            << "Group" << W << "own" << "owner" << "g-ann" << "$actor" << "NULL" << "" << -10
            << "SELECT count(*) FROM PyloGroup WHERE group_name = 'g-ann'" << QStringList{"1"};
        // Names are unique per name space. ann may create g-amy because amy's g-amy lives in
        // another space, which leaves two rows, amy's first by DN.
        QTest::newRow("group W own new, name of another name space")
            << "Group" << W << "own" << "owner" << "g-amy" << "$actor" << "NULL" << "" << 0
            << "SELECT owner FROM PyloGroup WHERE group_name = 'g-amy' ORDER BY DN"
            << QStringList{"amy", "ann"};
        QTest::newRow("group W own new by a guest")
            << "Group" << W << "own" << "guest" << "g-new" << "$actor" << "NULL" << "" << -6
            << newG << QStringList{};
        QTest::newRow("group D own by its owner")
            << "Group" << D << "own" << "owner" << "g-ann" << "$actor" << "$ANN_G" << "" << 0
            << annG << QStringList{};
        // Delete-all in ann's name space removes only ann's groups; amy's and the shared one stay.
        QTest::newRow("group DALL own")
            << "Group" << DALL << "own" << "owner" << "g-ann" << "$actor" << "$ANN_G" << "" << 0
            << "SELECT owner FROM PyloGroup ORDER BY DN" << QStringList{"amy", kShared};
        // Renaming onto a name in use would leave two rows that no lookup can tell apart.
        QTest::newRow("group W rename onto a name of another name space")
            << "Group" << W << "own" << "owner" << "g-amy" << "$actor" << "$ANN_G" << "" << 1
            << "SELECT group_name FROM PyloGroup WHERE owner = 'ann'" << QStringList{"g-amy"};
        // An empty actor becomes a nameless class-0 actor, and the empty name space is passed as
        // is. The write of ann's record still returns 1.
        QTest::newRow("group W empty actor and name space: the owner acts")
            << "Group" << W << "" << "" << "g-ann" << "ann" << "$ANN_G" << "" << 1 << annG
            << QStringList{"edited|ann"};

        // Devices follow the same rules.
        const QString pubD = "SELECT description FROM PyloDevice WHERE DN = $PUB_D";
        // Devices go through the same checks. Their unique key is ip rather than a group name.
        QTest::newRow("device W shared existing by a guest")
            << "Device" << W << "shared" << "guest" << "ip-pub" << "shared" << "$PUB_D" << ""
            << -6 << pubD << QStringList{""};
        QTest::newRow("device W shared existing by an administrator")
            << "Device" << W << "shared" << "admin" << "ip-pub" << "shared" << "$PUB_D" << "" << 1
            << pubD << QStringList{"edited"};
        QTest::newRow("device W shared new by a guest")
            << "Device" << W << "shared" << "guest" << "ip-new" << "$actor" << "NULL" << "" << -6
            << "SELECT count(*) FROM PyloDevice WHERE ip = 'ip-new'" << QStringList{"0"};
        QTest::newRow("device W shared new by a general user")
            << "Device" << W << "shared" << "owner" << "ip-new" << "$actor" << "NULL" << "" << 0
            << "SELECT owner FROM PyloDevice WHERE ip = 'ip-new'" << QStringList{kShared};
        QTest::newRow("device W foreign DN")
            << "Device" << W << "own" << "sameClass" << "ip-ann" << "$actor" << "$ANN_D" << ""
            << -6 << "SELECT owner, description FROM PyloDevice WHERE DN = $ANN_D"
            << QStringList{"ann|"};
        QTest::newRow("device W own new, ip taken")
            << "Device" << W << "own" << "owner" << "ip-ann" << "$actor" << "NULL" << "" << -10
            << "SELECT count(*) FROM PyloDevice WHERE ip = 'ip-ann'" << QStringList{"1"};
        QTest::newRow("device CHK own existing")
            << "Device" << CHK << "own" << "owner" << "ip-ann" << "$actor" << "$ANN_D" << ""
            << -10 << "SELECT count(*) FROM PyloDevice WHERE ip = 'ip-ann'" << QStringList{"1"};
        // Renaming the shared device onto ip-spare, which is already in use, gives -10 and changes
        // neither row. Renaming onto a free ip updates the ip and the description together.
        QTest::newRow("device W rename onto an ip in use")
            << "Device" << W << "shared" << "admin" << "ip-spare" << "shared" << "$PUB_D" << ""
            << -10 << "SELECT ip, description FROM PyloDevice WHERE owner = '" + kShared
                          + "' ORDER BY DN"
            << QStringList{"ip-pub|", "ip-spare|"};
        QTest::newRow("device W rename onto a free ip")
            << "Device" << W << "shared" << "admin" << "ip-new" << "shared" << "$PUB_D" << "" << 1
            << "SELECT ip, description FROM PyloDevice WHERE owner = '" + kShared
                   + "' ORDER BY DN"
            << QStringList{"ip-new|edited", "ip-spare|"};
        // Two shared devices are seeded. A delete-all by a general user leaves both, while one by
        // the power user removes both.
        QTest::newRow("device DALL shared by a general user")
            << "Device" << DALL << "shared" << "owner" << "ip-none" << "$actor" << "NULL" << ""
            << -6 << "SELECT count(*) FROM PyloDevice WHERE owner = '" + kShared + "'"
            << QStringList{"2"};
        QTest::newRow("device DALL shared by the power user")
            << "Device" << DALL << "shared" << "power" << "ip-none" << "$actor" << "NULL" << ""
            << 0 << "SELECT count(*) FROM PyloDevice WHERE owner = '" + kShared + "'"
            << QStringList{"0"};
        QTest::newRow("device D own by its owner")
            << "Device" << D << "own" << "owner" << "ip-ann" << "$actor" << "$ANN_D" << "" << 0
            << "SELECT count(*) FROM PyloDevice WHERE ip = 'ip-ann'" << QStringList{"0"};
    }

    void groupsAndDevices()
    {
        QFETCH(QString, kind);
        QFETCH(int, opt);
        QFETCH(QString, nameSpace);
        QFETCH(QString, actor);
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QFETCH(QString, dn);
        QFETCH(QString, authority);
        QFETCH(int, expected);
        QFETCH(QString, check);
        QFETCH(QStringList, rows);

        // An empty actor key stands for a user with no name and class 0; every other key is looked
        // up in kActors.
        const Actor who = actor.isEmpty() ? Actor{QString(), 0} : kActors.value(actor);
        const bool isGroup = kind == "Group";
        // An authority cell such as "$PUB_G=0" splits at '=' into the reference and the value,
        // which are set for the group or device kind before the write.
        if (!authority.isEmpty()) {
            const QStringList parts = authority.split('=');
            m_data->setAuthority(isGroup ? 1 : 2, parts.at(0), parts.at(1).toInt());
        }
        const QString recordOwner = ownerFor(owner, who);
        const QString recordDn = m_data->dn(dn);
        // The record is built from the resolved owner and DN, and then only its description is
        // changed. A stored "edited" therefore shows exactly which writes went through.
        pDataObj record = isGroup ? pDataObj(new GroupData(group(name, recordOwner, recordDn)))
                                  : pDataObj(new DeviceData(device(name, recordOwner, recordDn)));
        const int descriptionKey = isGroup ? int(GroupData::e_description)
                                           : int(DeviceData::e_description);
        const int ownerKey = isGroup ? int(GroupData::e_owner) : int(DeviceData::e_owner);
        const int dnKey = isGroup ? int(GroupData::e_DN) : int(DeviceData::e_DN);
        record->setValueAt(descriptionKey, "edited");

        // The name space, class and name all come from the same actor, unless the row gives a
        // literal name space.
        const int result = m_data->engine().action(nameSpaceFor(nameSpace, who), who.userClass,
                                                   who.name, {opt, record});
        QCOMPARE(result, expected);
        // The check query has its placeholders resolved and must return the expected rows, so a
        // refused write has to leave the seeded values.
        QCOMPARE(m_data->db().rows(m_data->resolve(check)), rows);
        // The owner the record names is given back after the write.
        QCOMPARE(record->value(ownerKey), recordOwner);
        // Only a successful create gives the record a new positive DN. Updates, deletes and
        // refusals leave the given DN, so "NULL" stays "NULL".
        if (opt == DataSet::e_write && expected == 0)
            QVERIFY(record->value(dnKey).toLongLong() > 0);
        else
            QCOMPARE(record->value(dnKey), recordDn);
    }

    void ownerships_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("nameSpace");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("tags");     // "<group>><device>"
        QTest::addColumn<QString>("oldTags");  // a move's old tags, or empty
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("shared"); // shared ties afterwards

        const int W = DataSet::e_write, D = DataSet::e_delete, DALL = DataSet::e_deleteAll,
                  CHK = DataSet::e_check, CU = DataSet::e_createUser;
        // Shared ties are written as group>device: the seeded g-pub>ip-pub, plus ip-spare once a
        // write adds it or a move swaps it in.
        const QStringList before = {"g-pub>ip-pub"};
        const QStringList added = {"g-pub>ip-pub", "g-pub>ip-spare"};
        const QStringList moved = {"g-pub>ip-spare"};

        // An existing shared tie, default authority, owned by the private user.
        for (const auto &[actor, result] : QList<QPair<QString, int>>{
                 {"owner", -6}, {"admin", 0}, {"power", 0}, {"guest", -6}, {"private", 0}}) {
            QTest::addRow("D shared by %s", qPrintable(actor))
                << D << "shared" << actor << "g-pub>ip-pub" << "" << "shared" << result
                << (result == 0 ? QStringList{} : before);
        }
        // Claiming that the guest owns the tie does not get it past the check.
        QTest::newRow("D shared, guest claims to own it")
            << D << "shared" << "guest" << "g-pub>ip-pub" << "" << "$actor" << -6 << before;
        // A new shared tie has no authority row yet: classes 0 and 1 only.
        for (const auto &[actor, result] : QList<QPair<QString, int>>{
                 {"owner", 0}, {"admin", 0}, {"power", -6}, {"guest", -6}}) {
            QTest::addRow("W shared new by %s", qPrintable(actor))
                << W << "shared" << actor << "g-pub>ip-spare" << "" << "shared" << result
                << (result == 0 ? added : before);
        }
        // Writing a tie that already exists returns -10. Tying the shared group to ann's device
        // returns -1.
        QTest::newRow("W shared existing")
            << W << "shared" << "admin" << "g-pub>ip-pub" << "" << "shared" << -10 << before;
        QTest::newRow("W shared with a device of another name space")
            << W << "shared" << "admin" << "g-pub>ip-ann" << "" << "shared" << -1 << before;
        // A move replaces the old tie with the new one in a single action, so the shared list goes
        // from g-pub>ip-pub to g-pub>ip-spare.
        QTest::newRow("move shared by an administrator")
            << W << "shared" << "admin" << "g-pub>ip-spare" << "g-pub>ip-pub" << "shared" << 0
            << moved;
        QTest::newRow("move shared whose old tie does not exist")
            << W << "shared" << "admin" << "g-pub>ip-spare" << "g-pub>ip-none" << "shared" << -11
            << before;
        // The old tie is checked too: a general user may not remove it by moving it.
        QTest::newRow("move shared by a general user")
            << W << "shared" << "owner" << "g-pub>ip-spare" << "g-pub>ip-pub" << "shared" << -6
            << before;
        QTest::newRow("DALL shared by an administrator")
            << DALL << "shared" << "admin" << "g-pub>ip-pub" << "" << "shared" << 0
            << QStringList{};
        // Tags of no tie pass the check of the record; the rows deleted are checked too.
        QTest::newRow("DALL shared by a general user")
            << DALL << "shared" << "owner" << "g-none>ip-none" << "" << "shared" << -6 << before;
        // Check and create-user on a tie return -1 and change nothing.
        QTest::newRow("CHK") << CHK << "shared" << "admin" << "g-pub>ip-pub" << "" << "shared"
                             << -1 << before;
        QTest::newRow("CU") << CU << "shared" << "admin" << "g-pub>ip-pub" << "" << "shared"
                            << -1 << before;
        // In the acting user's own name space, a tie owned by ann returns -1 and is kept.
        QTest::newRow("own name space, another owner's tie")
            << D << "own" << "sameClass" << "g-ann>ip-ann" << "" << "ann" << -1 << before;
    }

    void ownerships()
    {
        QFETCH(int, opt);
        QFETCH(QString, nameSpace);
        QFETCH(QString, actor);
        QFETCH(QString, tags);
        QFETCH(QString, oldTags);
        QFETCH(QString, owner);
        QFETCH(int, expected);
        QFETCH(QStringList, shared);

        const Actor who = kActors.value(actor);
        const QString recordOwner = ownerFor(owner, who);
        const QStringList parts = tags.split('>');
        // The tie's tags come from the group>device cell; its owner is resolved the same way as a
        // group's.
        auto record = QSharedPointer<Ownership>::create(tie(parts.at(0), parts.at(1), recordOwner));
        // Only a move fills the swap fields: zero DNs, the old tags and mapping type "2", so the
        // old tie is found by its tags.
        if (!oldTags.isEmpty()) {
            const QStringList old = oldTags.split('>');
            record->setValue(Ownership::e_swp_owner_DN, "0");
            record->setValue(Ownership::e_swp_member_DN, "0");
            record->setValue(Ownership::e_swp_owner_tag, old.at(0));
            record->setValue(Ownership::e_swp_member_tag, old.at(1));
            record->setValue(Ownership::e_swp_mapping_type, "2");
        }
        // A refused tie write logs one debug line from RowWriter::insertOwnershipRow, enabled in
        // initTestCase. These rows expect that line and keep it out of the output.
        if (expected == -1 && opt == DataSet::e_write)
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("^RowWriter::insertOwnershipRow refused: "));

        QCOMPARE(m_data->engine().action(nameSpaceFor(nameSpace, who), who.userClass, who.name,
                                         {opt, record}),
                 expected);
        // Afterwards the shared ties are listed by member tag, and the record must still name the
        // owner it was given.
        QCOMPARE(m_data->db().rows("SELECT owner_tag || '>' || member_tag FROM PyloOwnership "
                                   "WHERE owner = '" + kShared + "' ORDER BY member_tag"),
                 shared);
        QCOMPARE(record->value(Ownership::e_owner), recordOwner);
        // ann's own tie g-ann stays untouched in every row.
        QCOMPARE(m_data->db().rows("SELECT owner_tag FROM PyloOwnership WHERE owner = 'ann'"),
                 QStringList{"g-ann"});
    }

    // Tags of no tie let the DNs choose the tie that a delete or move
    // removes: the rights checked are those of that tie.
    void ownershipChosenByDns_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("oldTags"); // a move's old tags, or empty
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("shared");

        const int W = DataSet::e_write, D = DataSet::e_delete;
        const QStringList before = {"g-pub>ip-pub"};
        // zzz>zzz names no tie, so the DNs alone pick g-pub>ip-pub. The general user and the guest
        // are refused, and the administrator's delete removes the tie.
        QTest::newRow("D by a general user") << D << "owner" << "zzz>zzz" << "" << -6 << before;
        QTest::newRow("D by a guest") << D << "guest" << "zzz>zzz" << "" << -6 << before;
        QTest::newRow("D by an administrator")
            << D << "admin" << "zzz>zzz" << "" << 0 << QStringList{};
        // For a move, the DNs go into the swap fields and pick the old tie, which a general user
        // may not remove.
        QTest::newRow("move by a general user")
            << W << "owner" << "g-pub>ip-spare" << "zzz>zzz" << -6 << before;
        QTest::newRow("move by an administrator")
            << W << "admin" << "g-pub>ip-spare" << "zzz>zzz" << 0 << QStringList{"g-pub>ip-spare"};
    }

    void ownershipChosenByDns()
    {
        QFETCH(int, opt);
        QFETCH(QString, actor);
        QFETCH(QString, tags);
        QFETCH(QString, oldTags);
        QFETCH(int, expected);
        QFETCH(QStringList, shared);

        const Actor who = kActors.value(actor);
        const QStringList parts = tags.split('>');
        auto record = QSharedPointer<Ownership>::create(tie(parts.at(0), parts.at(1), kShared));
        // A delete finds the tie through its current DN fields, a move through the swap fields.
        const int ownerDnKey = oldTags.isEmpty() ? Ownership::e_owner_DN : Ownership::e_swp_owner_DN;
        const int memberDnKey =
            oldTags.isEmpty() ? Ownership::e_member_DN : Ownership::e_swp_member_DN;
        if (!oldTags.isEmpty()) {
            const QStringList old = oldTags.split('>');
            record->setValue(Ownership::e_swp_owner_tag, old.at(0));
            record->setValue(Ownership::e_swp_member_tag, old.at(1));
            record->setValue(Ownership::e_swp_mapping_type, "2");
        }
        // The DNs of the shared tie g-pub>ip-pub.
        record->setValueAt(ownerDnKey, m_data->dn("$PUB_G"));
        record->setValueAt(memberDnKey, m_data->dn("$PUB_D"));

        QCOMPARE(m_data->engine().action(kShared, who.userClass, who.name, {opt, record}),
                 expected);
        QCOMPARE(m_data->db().rows("SELECT owner_tag || '>' || member_tag FROM PyloOwnership "
                                   "WHERE owner = '" + kShared + "' ORDER BY member_tag"),
                 shared);
    }

    void users_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("loginInfo");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("expected");
        // Stored afterwards: "class|login_info|credential" with "$KEEP" for the
        // seeded credential and "$HASH" for the credential of the password; or nothing.
        QTest::addColumn<QStringList>("stored");

        const int W = DataSet::e_write, D = DataSet::e_delete, DALL = DataSet::e_deleteAll,
                  CHK = DataSet::e_check, CU = DataSet::e_createUser;
        const QString local = "Local User";
        // keep gives the seeded credential and hash gives the one made from the name, the password
        // and the class, each in the form class|Local User|credential.
        auto keep = [](const QString &cls) { return QStringList{cls + "|Local User|$KEEP"}; };
        auto hash = [](const QString &cls) { return QStringList{cls + "|Local User|$HASH"}; };

        // Writing one's own record without a password leaves the credential alone and returns 1.
        // An empty policy turned into Pub also counts as no change.
        QTest::newRow("own record, no password, nothing changed")
            << "owner" << W << "ann" << "1" << "" << local << "" << 1 << keep("1");
        QTest::newRow("own record, policy empty to Pub is no change")
            << "owner" << W << "ann" << "1" << "" << local << "Pub" << 1 << keep("1");
        // A new password stores its hashed credential and returns 2.
        QTest::newRow("own record, new password")
            << "owner" << W << "ann" << "1" << "s3cret" << local << "" << 2 << hash("1");
        // Giving back the stored credential text counts as no password change. Any other
        // 40-character value is refused with -1.
        QTest::newRow("own record, the stored credential given")
            << "owner" << W << "ann" << "1" << QString(40, 'a') << local << "" << 1 << keep("1");
        QTest::newRow("own record, another credential")
            << "owner" << W << "ann" << "1" << QString(40, 'b') << local << "" << -1 << keep("1");
        // A general user cannot write another user's record, even with a password.
        QTest::newRow("another user's record")
            << "owner" << W << "amy" << "1" << "s3cret" << local << "" << -1
            << QStringList{"1|Local User|$KEEP"};
        // A general user cannot raise its own class, login kind or access policy: each returns -6
        // and the record stays as seeded.
        QTest::newRow("self-escalation to administrator")
            << "owner" << W << "ann" << "0" << "s3cret" << local << "" << -6 << keep("1");
        QTest::newRow("self-escalation of the login kind")
            << "owner" << W << "ann" << "1" << "" << "AD User" << "" << -6 << keep("1");
        QTest::newRow("self-escalation of the access policy")
            << "owner" << W << "ann" << "1" << "" << local << "Priv" << -6 << keep("1");
        // The administrator may lower its own class to 1 but may not give itself 99. The private
        // user may set any class, 99 included.
        QTest::newRow("administrator gives itself class 99")
            << "admin" << W << "adm" << "99" << "s3cret" << local << "" << -6 << keep("0");
        QTest::newRow("administrator changes its own class")
            << "admin" << W << "adm" << "1" << "s3cret" << local << "" << 2 << hash("1");
        QTest::newRow("private user changes a class")
            << "private" << W << "amy" << "2" << "s3cret" << local << "" << 2 << hash("2");
        QTest::newRow("private user gives class 99")
            << "private" << W << "adm" << "99" << "s3cret" << local << "" << 2 << hash("99");
        QTest::newRow("private user changes the policy")
            << "private" << W << "amy" << "1" << "" << local << "Priv" << 2 << keep("1");
        // A class change needs a new password, because the credential is derived from the class.
        // Without one, or with the stored credential, the change fails with -1.
        QTest::newRow("class change without a password")
            << "private" << W << "amy" << "2" << "" << local << "" << -1 << keep("1");
        QTest::newRow("class change with the stored credential")
            << "private" << W << "amy" << "2" << QString(40, 'a') << local << "" << -1
            << keep("1");
        // Creating a user needs a password. "self" acts as the new user with the class it asks
        // for; "self1" acts with class 1 and may not create a class-0 user.
        QTest::newRow("new user with a password")
            << "self" << W << "neu" << "1" << "s3cret" << local << "" << 0 << hash("1");
        QTest::newRow("new user without a password")
            << "self" << W << "neu" << "1" << "" << local << "" << -1 << QStringList{};
        QTest::newRow("new power user")
            << "self" << W << "neu" << "99" << "s3cret" << local << "" << 0 << hash("99");
        QTest::newRow("new user of a class not its own")
            << "self1" << W << "neu" << "0" << "s3cret" << local << "" << -6 << QStringList{};
        // The existence check returns -10 for an existing user and -11 for a missing one.
        QTest::newRow("CHK existing") << "owner" << CHK << "ann" << "1" << "" << local << ""
                                      << -10 << keep("1");
        QTest::newRow("CHK missing") << "private" << CHK << "neu" << "1" << "" << local << ""
                                     << -11 << QStringList{};
        // A user who owns rows cannot be deleted, giving -1 and a logged deleteRow error. root
        // owns nothing and is removed.
        QTest::newRow("D of a user owning rows")
            << "private" << D << "ann" << "1" << "" << local << "" << -1 << keep("1");
        QTest::newRow("D of a user owning nothing")
            << "private" << D << "root" << "99" << "" << local << "" << 0 << QStringList{};
        QTest::newRow("D missing") << "private" << D << "neu" << "1" << "" << local << "" << -11
                                   << QStringList{};
        // Delete-all and create-user on a user record both return -1.
        QTest::newRow("DALL") << "private" << DALL << "ann" << "1" << "" << local << "" << -1
                              << keep("1");
        QTest::newRow("CU") << "private" << CU << "neu" << "1" << "s3cret" << local << "" << -1
                            << QStringList{};
    }

    void users()
    {
        QFETCH(QString, actor);
        QFETCH(int, opt);
        QFETCH(QString, name);
        QFETCH(QString, userClass);
        QFETCH(QString, credential);
        QFETCH(QString, loginInfo);
        QFETCH(QString, policy);
        QFETCH(int, expected);
        QFETCH(QStringList, stored);

        // "self": the new user acting for itself, as a user creation runs;
        // "self1": the same with class 1.
        Actor who = actor == "self"    ? Actor{name, userClass.toInt()}
                    : actor == "self1" ? Actor{name, 1}
                                       : kActors.value(actor);
        UserProfileParam profile;
        // An access policy reaches the record only through a profile string; an empty policy
        // leaves that field empty.
        if (!policy.isEmpty())
            profile.setValue(UserProfileParam::e_DataAccessPolicy, policy);
        auto record = QSharedPointer<UserData>::create(
            user(name, userClass, credential, policy.isEmpty() ? QString() : profile.toString(true)));
        record->setValue(UserData::e_login_info, loginInfo);
        // Rows expecting a refused delete also expect the deleteRow warning it logs.
        if (expected == -1 && opt == DataSet::e_delete)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("deleteRow error"));

        QCOMPARE(m_data->engine().action(QString(), who.userClass, who.name, {opt, record}),
                 expected);
        QStringList expectedRows;
        // $KEEP becomes the seeded 40 'a' credential. $HASH becomes what makeCredential derives
        // from this row's name, password and class, for example neu, s3cret and 1.
        for (QString row : stored) {
            row.replace("$KEEP", QString(40, 'a'));
            row.replace("$HASH", makeCredential(name, credential, userClass));
            expectedRows << row;
        }
        // The user's stored class, login kind and credential must match; an empty list means the
        // user must not exist.
        QCOMPARE(m_data->db().rows("SELECT user_class || '|' || login_info || '|' || credential "
                                   "FROM PyloUser WHERE user_name = '" + name + "'"),
                 expectedRows);
        // The record carries the given text again, never the stored credential.
        QCOMPARE(record->value(UserData::e_credential), credential);
    }

    void renameOntoAGroupNameInUse()
    {
        // g-two is first created through privateAction and then renamed onto the existing shared
        // name g-pub.
        auto second = QSharedPointer<GroupData>::create(group("g-two", kShared));
        QCOMPARE(m_data->engine().privateAction({DataSet::e_write, second}), 0);
        second->setValue(GroupData::e_group_name, "g-pub");
        const Actor admin = kActors.value("admin");
        QCOMPARE(m_data->engine().action(kShared, admin.userClass, admin.name,
                                         {DataSet::e_write, second}),
                 -10);
        // After the refusal both names are unchanged.
        QCOMPARE(m_data->db().rows("SELECT group_name FROM PyloGroup WHERE owner = '" + kShared
                                   + "' ORDER BY DN"),
                 QStringList({"g-pub", "g-two"}));
        // The name still finds its one group.
        auto check = QSharedPointer<GroupData>::create(group("g-pub", kShared));
        QCOMPARE(m_data->engine().privateAction({DataSet::e_check, check}), -10);
    }

    void batchDescriptorAndNoRecord()
    {
        // A null record returns -1, and a batch descriptor returns 0.
        QCOMPARE(m_data->engine().privateAction({DataSet::e_write, pDataObj()}), -1);
        QCOMPARE(m_data->engine().privateAction(
                     {DataSet::e_write, pDataObj(new BatchDescriptorData)}),
                 0);
    }

    void privateActionWritesSharedGroupsAsThePrivateUser()
    {
        auto record = QSharedPointer<GroupData>::create(group("g-new", "someone"));
        // privateAction stores the shared owner for a new group whatever owner the record names.
        // The record keeps the owner it was given.
        QCOMPARE(m_data->engine().privateAction({DataSet::e_write, record}), 0);
        QCOMPARE(m_data->db().rows("SELECT owner FROM PyloGroup WHERE group_name = 'g-new'"),
                 QStringList{kShared});
        QCOMPARE(record->value(GroupData::e_owner), QString("someone"));
    }

    // A lookup that cannot run stops the write; it never reads as "not found".
    void failingLookupStopsTheWrite_data()
    {
        QTest::addColumn<QString>("alter");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("dn");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("name lookup of a new group")
            << "ALTER TABLE PyloDataAuthority RENAME COLUMN name_space TO ns" << "Group" << "NULL"
            << "SELECT count(*) FROM PyloGroup WHERE group_name = 'g-pub'" << QStringList{"1"};
        QTest::newRow("row lookup of a given DN")
            << "ALTER TABLE PyloDataAuthority RENAME COLUMN authority TO bits" << "Group"
            << "$PUB_G" << "SELECT description FROM PyloGroup WHERE DN = $PUB_G"
            << QStringList{""};
        QTest::newRow("authority lookup of a tie")
            << "ALTER TABLE PyloDataAuthority RENAME COLUMN authority TO bits" << "Ownership"
            << "" << "SELECT count(*) FROM PyloOwnership WHERE member_tag = 'ip-spare'"
            << QStringList{"0"};
    }

    void failingLookupStopsTheWrite()
    {
        QFETCH(QString, alter);
        QFETCH(QString, kind);
        QFETCH(QString, dn);
        QFETCH(QString, check);
        QFETCH(QStringList, rows);
        // Renaming a PyloDataAuthority column makes every query against that table fail, so the
        // lookup each row depends on errors out.
        QVERIFY(m_data->db().exec(alter));
        pDataObj record;
        if (kind == "Group") {
            record.reset(new GroupData(group("g-pub", kShared, m_data->dn(dn))));
            record->setValueAt(GroupData::e_description, "edited");
        } else {
            record.reset(new Ownership(tie("g-pub", "ip-spare", kShared)));
        }
        // The failed query is logged once as a warning, which the test expects.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqlRows::each query error"));
        const Actor admin = kActors.value("owner");
        QCOMPARE(m_data->engine().action(kShared, admin.userClass, admin.name,
                                         {DataSet::e_write, record}),
                 -1);
        // The write returns -1 and the checked rows keep their seeded values: no second g-pub, no
        // edited description and no new tie.
        QCOMPARE(m_data->db().rows(m_data->resolve(check)), rows);
    }

    // The whole item runs in one transaction taken for writing before the
    // first lookup: a database locked by another writer gives -1 and nothing changes.
    void lockedDatabaseGivesFailure()
    {
        // The busy timeout is zero only while this second engine is built. Its BEGIN IMMEDIATE
        // then fails at once on the lock taken below instead of waiting; 5000 is set for the tests
        // that follow.
        LocalStorage::setBusyTimeout(0);
        LocalStorage engine(m_data->engine().path(), StorageTest::privateCredential());
        LocalStorage::setBusyTimeout(5000);
        QVERIFY(engine.isReady());
        // The inspecting connection holds the write lock, so the engine cannot start its
        // transaction.
        QVERIFY(m_data->db().exec("BEGIN IMMEDIATE"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("BEGIN IMMEDIATE failed"));
        auto record = QSharedPointer<GroupData>::create(group("g-new", kShared));
        QCOMPARE(engine.privateAction({DataSet::e_write, record}), -1);
        // The failed create leaves the record's DN as "NULL", and the table keeps its three seeded
        // groups.
        QCOMPARE(record->value(GroupData::e_DN), QString("NULL"));
        QVERIFY(m_data->db().exec("ROLLBACK"));
        QCOMPARE(m_data->db().count("PyloGroup"), 3);
    }

    // Inside a transaction of the caller the item is a savepoint of it.
    void insideAnOpenTransactionTheItemNests()
    {
        QSqlDatabase db = m_data->engine().connection();
        // The transaction is opened on the engine's own connection. Since the rollback below also
        // removes the group the item created, the item ran inside it instead of committing on its
        // own.
        QVERIFY(QSqlQuery(db).exec("BEGIN"));
        auto record = QSharedPointer<GroupData>::create(group("g-new", kShared));
        QCOMPARE(m_data->engine().privateAction({DataSet::e_write, record}), 0);
        QVERIFY(QSqlQuery(db).exec("ROLLBACK"));
        QCOMPARE(m_data->db().count("PyloGroup"), 3);
    }

    // Threads creating the same new group at once: the lookup and the insert
    // of each run as one unit, so exactly one creates it.
    void concurrentCreationsOfOneNameMakeOneRow()
    {
        constexpr int kThreads = 4;
        LocalStorage &engine = m_data->engine();
        // The semaphore holds every thread until all have been started, so their writes overlap as
        // much as they can.
        QSemaphore start;
        // Each thread writes only its own slot. The initial 1 matches neither expected result, so
        // a thread that never wrote would fail the check.
        std::vector<int> results(kThreads, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.acquire();
                auto record = QSharedPointer<GroupData>::create(group("race", kShared));
                results[t] = engine.privateAction({DataSet::e_write, record});
            });
        }
        start.release(kThreads);
        for (std::thread &thread : threads)
            thread.join();
        std::sort(results.begin(), results.end());
        // Sorted, the results must be one create (0) and three name-taken replies (-10), and only
        // one row is stored.
        QCOMPARE(results, std::vector<int>({-10, -10, -10, 0}));
        QCOMPARE(m_data->db().value("SELECT count(*) FROM PyloGroup WHERE group_name = 'race'"),
                 QString("1"));
    }

private:
    // The seeded database and its engine for the current test, rebuilt in init and dropped in
    // cleanup.
    std::unique_ptr<Database> m_data;
};

QTEST_GUILESS_MAIN(TestRecordAction)
#include "tst_recordaction.moc"

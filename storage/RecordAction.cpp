/*
 * Applies one dataset item (a user, group, device or ownership record) to the database inside one
 * write transaction, after checking the session's rights to do so. run opens the transaction,
 * snapshots the record's values and dispatches on the record's dynamic type; on a failed commit it
 * puts those values back. Groups and devices share one path driven by KindRules: _actingOn settles
 * actor, name space and stored owner, a refusal check follows for new or stored rows, then
 * OwnerOverride gives the record the stored owner while RowWriter writes it. Ownership ties are
 * checked against the authority of the stored ties, both the new one and any tie a write replaces.
 * Owner classes read from the user table are cached in m_ownerClasses for the life of the
 * instance.
 */
#include "storage/RecordAction.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/GroupVisibleParam.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "storage/AccessDataReader.h"
#include "storage/Authority.h"
#include "storage/Credential.h"
#include "storage/CredentialCompare.h"
#include "storage/LocalStorage.h"
#include "storage/RowWriter.h"
#include "storage/SqlWriteTransaction.h"
#include "storage/StorageLog.h"
#include "storage/UserReader.h"

namespace {
// The key indexes and log texts that differ between groups and devices.
struct KindRules
{
    // Key of the field that identifies a row within a name space: the group name for groups, the
    // IP for devices.
    int nameKey;
    int ownerKey;
    int dnKey;
    // Log prefix used when a name is already taken.
    const char *existsPrefix;
    // Word logged by _logNoPrivilege when creating a row is refused.
    const char *newRefusal;
    // Word logged when changing or deleting a stored row is refused.
    const char *existingRefusal;
};

const KindRules kGroupRules = {GroupData::e_group_name, GroupData::e_owner, GroupData::e_DN,
                               "LocalStorage::action group", "write3", "write4"};
const KindRules kDeviceRules = {DeviceData::e_ip, DeviceData::e_owner, DeviceData::e_DN,
                                "LocalStorage::action device", "write5", "write6"};

const KindRules &rulesOf(int kind)
{
    // Any kind other than GroupKind gets the device rules.
    return kind == RowWriter::GroupKind ? kGroupRules : kDeviceRules;
}

QString privateUser()
{
    return QString::fromLatin1(LocalStorage::kPrivateUserName);
}

// Classes that may create groups and devices.
bool mayCreate(int actorClass)
{
    // Classes 0 and 1 and the power user class; every other class, negative ones included, is
    // refused.
    return (actorClass >= 0 && actorClass <= 1) || actorClass == Authority::kPowerUserClass;
}

// The authority of a stored ownership: -1 unless it has exactly one authority row.
int tieAuthority(const AccessDataReader::StoredRow &row)
{
    // A stored tie with zero or two authority rows gives -1, which _ownershipRefusal only lets
    // classes 0 and 1 pass.
    return row.authorityRows == 1 ? row.authority : -1;
}

QString accessPolicy(const QString &profile)
{
    return UserProfileParam(profile).value(UserProfileParam::e_DataAccessPolicy);
}

QString groupVisibility(const QString &profile)
{
    const QString appData = UserProfileParam(profile).value(UserProfileParam::e_AppData);
    return GroupVisibleParam::parse(appData).value(GroupVisibleParam::e_GroupVisibleSetting);
}

// Whether a profile change touches the user's access settings.
bool accessSettingsDiffer(const QString &stored, const QString &given)
{
    // Equal texts return at once without parsing either profile.
    if (stored == given)
        return false;
    // Only the data access policy and the group visibility setting inside the application data
    // count; other profile changes do not.
    return accessPolicy(stored) != accessPolicy(given)
           || groupVisibility(stored) != groupVisibility(given);
}

// Sets a record's owner for the time of the operation and back afterwards.
class OwnerOverride
{
public:
    // Takes the original value before any change, so the destructor can tell whether to restore
    // it.
    OwnerOverride(DataObj &record, int ownerKey, const QString &owner)
        : m_record(record), m_key(ownerKey), m_original(record.value(ownerKey))
    {
        if (owner != m_original)
            m_record.setValueAt(m_key, owner);
    }
    ~OwnerOverride()
    {
        // Runs when the caller's scope ends, after the writer has used the overridden owner, so
        // the record handed back keeps the owner it came with.
        if (m_record.value(m_key) != m_original)
            m_record.setValueAt(m_key, m_original);
    }

private:
    // A reference: the record must outlive the override.
    DataObj &m_record;
    int m_key;
    QString m_original;
};
}

RecordAction::RecordAction(const QSqlDatabase &db, const QString &nameSpace, int actorClass,
                           const QString &actor)
    : m_db(db), m_nameSpace(nameSpace), m_actorClass(actorClass), m_actor(actor)
{
}

int RecordAction::run(const DataSetItem &item)
{
    // An item with no record fails before any transaction is opened.
    if (!item.data)
        return StorageStatus::Failed;
    DataObj &record = *item.data;
    // Batch descriptors are accepted without touching the database.
    if (record.typeName() == QLatin1String("BatchDesc"))
        return StorageStatus::Success;
    // A negative kind means the record is none of the storable types.
    if (dataObjKind(item.data) < 0)
        return StorageStatus::Failed;

    SqlWriteTransaction transaction(m_db);
    if (!transaction.isActive())
        return StorageStatus::Failed;
    // Snapshot taken before dispatch, because the write paths set fields on the record; it is what
    // a failed commit restores.
    const QList<DataObj::Entry> before = record.values();
    const int result = _dispatch(item.opt, record);
    // Leaving scope without commit lets the transaction object roll the writes back.
    if (result < 0)
        return result; // the transaction rolls back
    if (!transaction.commit()) {
        // Each entry's position is used as its key when restoring.
        for (int key = 0; key < before.size(); ++key)
            record.setValueAt(key, before.at(key).value);
        return StorageStatus::Failed;
    }
    return result;
}

int RecordAction::_dispatch(int opt, DataObj &record)
{
    // The user type is tried first, so a record that casts to several types is handled as a user.
    if (auto *user = dynamic_cast<UserData *>(&record))
        return _user(opt, *user);
    if (dynamic_cast<GroupData *>(&record))
        return _groupOrDevice(RowWriter::GroupKind, opt, record);
    if (dynamic_cast<DeviceData *>(&record))
        return _groupOrDevice(RowWriter::DeviceKind, opt, record);
    if (auto *tie = dynamic_cast<Ownership *>(&record))
        return _ownership(opt, *tie);
    return StorageStatus::Failed;
}

int RecordAction::_user(int opt, UserData &user)
{
    const QString userName = user.value(UserData::e_user_name);
    // Only the user named in the record, or the private user, may act on a user record; any other
    // actor gets Failed.
    if (userName != m_actor && !_isPrivateUser(m_actor))
        return StorageStatus::Failed;
    switch (opt) {
    case DataSet::e_delete:
        return RowWriter(m_db).deleteUserRow(userName);
    case DataSet::e_check:
        return UserReader(m_db).userExists(user);
    case DataSet::e_write:
        return _writeUser(user);
    default:
        return StorageStatus::Failed;
    }
}

int RecordAction::_writeUser(UserData &user)
{
    const QString userName = user.value(UserData::e_user_name);
    UserData stored;
    // Fills `stored` when the user exists; any status other than Exists or NotFound is a read
    // failure.
    const int lookup = UserReader(m_db).userExists(user, &stored);
    if (lookup != StorageStatus::Exists && lookup != StorageStatus::NotFound)
        return StorageStatus::Failed;
    const bool exists = lookup == StorageStatus::Exists;
    if (exists)
        qCDebug(lcStorage) << "LocalStorage::action" << m_actor << "user already exists, name"
                           << userName;

    // Success is zero here, so any other status is a refusal and is returned as is.
    if (const int refused = _userRightsRefusal(user, exists ? &stored : nullptr))
        return refused;

    const QString given = user.value(UserData::e_credential);
    const QString userClass = user.value(UserData::e_user_class);
    const QString storedCredential = exists ? stored.value(UserData::e_credential) : QString();
    const bool classChanged = exists && stored.value(UserData::e_user_class) != userClass;
    bool changed = classChanged
                   || (exists && accessSettingsDiffer(stored.value(UserData::e_profile),
                                                      user.value(UserData::e_profile)));
    QString credential;
    // An empty field or a value already in credential form carries no password to turn into a
    // credential. Example: stored credential X, empty field, same class: X is written again. A
    // different credential, or an empty one with nothing stored, fails.
    if (given.isEmpty() || isCredentialForm(given)) {
        if (given.isEmpty() && storedCredential.isEmpty())
            return StorageStatus::Failed;
        if (!given.isEmpty() && !storedCredential.isEmpty()
            && !credentialsEqual(given, storedCredential))
            return StorageStatus::Failed;
        // The stored credential is made with the class: a new class needs a new password.
        if (classChanged) {
            qCDebug(lcStorage) << "LocalStorage::action" << m_actor
                               << "class change without a new password, name" << userName;
            return StorageStatus::Failed;
        }
        credential = given.isEmpty() ? storedCredential : given;
    } else {
        // A plain password is turned into a credential with the name and class; a result unequal
        // to the stored one counts as a rights change.
        credential = makeCredential(userName, given, userClass);
        if (!storedCredential.isEmpty() && !credentialsEqual(credential, storedCredential))
            changed = true;
    }

    // The computed credential is only on the record while the row is written; the caller's value
    // is put back right after, whatever the write returned.
    user.setValue(UserData::e_credential, credential);
    const int written = RowWriter(m_db).writeUserRow(user);
    user.setValue(UserData::e_credential, given);
    if (written != StorageStatus::Success)
        return StorageStatus::Failed;
    // UserRightsWritten outranks Written, so the caller learns the class, access settings or
    // credential changed.
    if (changed)
        return StorageStatus::UserRightsWritten;
    return exists ? StorageStatus::Written : StorageStatus::Success;
}

int RecordAction::_userRightsRefusal(const UserData &user, const UserData *stored) const
{
    // The private user may change any rights.
    if (_isPrivateUser(m_actor))
        return StorageStatus::Success;
    const QString userClass = user.value(UserData::e_user_class);
    const int classNumber = UserReader::classOfText(userClass);
    bool rightsChange = false;
    bool givesPowerClass = classNumber == Authority::kPowerUserClass;
    if (stored) {
        // Class, login info and access policy count as rights here; group visibility does not,
        // unlike in _writeUser's change flag.
        rightsChange = stored->value(UserData::e_user_class) != userClass
                       || stored->value(UserData::e_login_info) != user.value(UserData::e_login_info)
                       || accessPolicy(stored->value(UserData::e_profile))
                              != accessPolicy(user.value(UserData::e_profile));
        // Only a raise to the power class from another class counts; keeping the power class does
        // not.
        givesPowerClass = givesPowerClass
                          && UserReader::classOfText(stored->value(UserData::e_user_class))
                                 != Authority::kPowerUserClass;
    } else {
        // A new user whose class differs from the actor's is a rights change. Example: a class 1
        // actor creating a class 2 user is refused, since class 1 is not an administrator.
        rightsChange = classNumber != m_actorClass;
    }
    // Administrators are class 0 and the power user class.
    const bool administrator = m_actorClass == 0 || m_actorClass == Authority::kPowerUserClass;
    // Only a power user may give the power class; other rights changes need an administrator.
    if ((givesPowerClass && m_actorClass != Authority::kPowerUserClass)
        || (rightsChange && !administrator)) {
        _logNoPrivilege("change user rights");
        return StorageStatus::Forbidden;
    }
    return StorageStatus::Success;
}

int RecordAction::_groupOrDevice(int kind, int opt, DataObj &record)
{
    const KindRules &rules = rulesOf(kind);
    QString actor, nameSpace, rowOwner;
    if (!_actingOn(record.value(rules.ownerKey), &actor, &nameSpace, &rowOwner))
        return StorageStatus::Failed;

    const QString dnText = record.value(rules.dnKey);
    // The DN text "NULL" marks a row not yet stored; any other text must be a numeric DN.
    const bool isNew = dnText == QLatin1String("NULL");
    const int refused = isNew ? _newRowRefusal(kind, opt, record, nameSpace, actor)
                              : _existingRowRefusal(kind, opt, record, nameSpace, actor);
    if (refused)
        return refused;

    // Checked after the row refusal: deleting all rows of an owner also needs rights on every
    // stored row of that owner.
    if (opt == DataSet::e_deleteAll) {
        if (const int notAll = _deleteAllRefusal(kind, rowOwner, nameSpace, actor))
            return notAll;
    }
    // Alive through _applyGroupOrDevice, so the row is written with the resolved owner and the
    // record's owner is restored on return.
    OwnerOverride ownerOverride(record, rules.ownerKey, rowOwner);
    return _applyGroupOrDevice(kind, opt, record, isNew, nameSpace);
}

// The session's actor and name space, or the record's owner for both when
// the session names none, and the owner the stored rows get. False when the
// actor may not write for that owner: only in the shared name space may one
// user write rows that name another as owner, and those rows belong to the
// private user.
bool RecordAction::_actingOn(const QString &owner, QString *actor, QString *nameSpace,
                             QString *rowOwner) const
{
    *actor = m_actor;
    *nameSpace = m_nameSpace;
    // When the session names no actor or no name space, both become the record's owner.
    if (actor->isEmpty() || nameSpace->isEmpty())
        *actor = *nameSpace = owner;
    const bool shared = _isPrivateUser(*nameSpace);
    // Example: actor "a" writing a row owned by "b" outside the shared name space fails; inside it
    // the row is stored as the private user's.
    if (owner != *actor && !shared)
        return false;
    *rowOwner = shared ? privateUser() : owner;
    return true;
}

int RecordAction::_newRowRefusal(int kind, int opt, const DataObj &record,
                                 const QString &nameSpace, const QString &actor)
{
    const KindRules &rules = rulesOf(kind);
    qlonglong found = 0;
    // A new row is refused when its name is already used in the same name space.
    const int lookup = _findName(kind, record.value(rules.nameKey), nameSpace, &found);
    if (lookup == StorageStatus::Exists) {
        qCDebug(lcStorage) << rules.existsPrefix << actor << "data already exists, DN" << found;
        return StorageStatus::Exists;
    }
    // Read errors from the lookup are returned unchanged.
    if (lookup != StorageStatus::NotFound)
        return lookup;
    // A check of a free name answers NotFound without any privilege check.
    if (opt == DataSet::e_check)
        return StorageStatus::NotFound;
    if (!mayCreate(m_actorClass)) {
        _logNoPrivilege(rules.newRefusal);
        return StorageStatus::Forbidden;
    }
    return StorageStatus::Success;
}

int RecordAction::_existingRowRefusal(int kind, int opt, const DataObj &record,
                                      const QString &nameSpace, const QString &actor)
{
    const KindRules &rules = rulesOf(kind);
    bool numeric = false;
    // The DN must parse as a base 10 number; anything else fails.
    const qlonglong dn = record.value(rules.dnKey).toLongLong(&numeric, 10);
    if (!numeric)
        return StorageStatus::Failed;
    AccessDataReader::StoredRow row;
    // Any status but Success, such as a missing row, is returned unchanged.
    const int found = AccessDataReader(m_db).storedRow(kind, dn, &row);
    if (found != StorageStatus::Success)
        return found;
    if (const int refused = _storedRowRefusal(kind, row, nameSpace, actor))
        return refused;
    // Only a write can rename, so only a write needs the name check below.
    if (opt != DataSet::e_write)
        return StorageStatus::Success;

    // A rename onto a name in use would leave two rows of one name, and
    // every later lookup of that name would fail.
    const QString name = record.value(rules.nameKey);
    if (name == row.name)
        return StorageStatus::Success;
    qlonglong taken = 0;
    const int lookup = _findName(kind, name, nameSpace, &taken);
    // A hit on this very DN means the name did not change in effect.
    if (lookup == StorageStatus::NotFound || (lookup == StorageStatus::Exists && taken == dn))
        return StorageStatus::Success;
    if (lookup == StorageStatus::Exists)
        qCDebug(lcStorage) << rules.existsPrefix << actor << "data already exists, DN" << taken;
    // Exists or a read error, both of which refuse the write.
    return lookup;
}

int RecordAction::_storedRowRefusal(int kind, const AccessDataReader::StoredRow &row,
                                    const QString &nameSpace, const QString &actor)
{
    const KindRules &rules = rulesOf(kind);
    // A DN of another name space never reaches the writer: its INSERT OR
    // REPLACE would overwrite that row.
    if (row.authorityRows != 1 || row.nameSpace != nameSpace) {
        // A stored row without exactly one authority row, or in another name space, is refused
        // even for its owner.
        _logNoPrivilege(rules.existingRefusal);
        return StorageStatus::Forbidden;
    }
    // The owner may always act on its own row.
    if (row.owner == actor)
        return StorageStatus::Success;
    int ownerClass = 0;
    // The owner's class is needed by canWrite; a failed user read fails the action.
    if (!_ownerClass(row.owner, &ownerClass))
        return StorageStatus::Failed;
    if (!canWrite(row.authority, m_actorClass, actor, ownerClass, row.owner)) {
        _logNoPrivilege(rules.existingRefusal);
        return StorageStatus::Forbidden;
    }
    return StorageStatus::Success;
}

int RecordAction::_deleteAllRefusal(int kind, const QString &owner, const QString &nameSpace,
                                    const QString &actor)
{
    // An actor deleting its own rows needs no per-row check.
    if (owner == actor)
        return StorageStatus::Success;
    // Deleting all rows of another owner needs the right to delete each
    // one of them, exactly as deleting that row alone would.
    QList<AccessDataReader::StoredRow> rows;
    if (AccessDataReader(m_db).storedRowsOfOwner(kind, owner, &rows) != StorageStatus::Success)
        return StorageStatus::Failed;
    for (const AccessDataReader::StoredRow &row : rows) {
        // Ownership ties are judged by their single authority, groups and devices by the full
        // stored-row check; the first refusal stops the loop.
        const int refused = kind == RowWriter::OwnershipKind
                                ? _ownershipRefusal(tieAuthority(row), row.owner, actor)
                                : _storedRowRefusal(kind, row, nameSpace, actor);
        if (refused)
            return refused;
    }
    return StorageStatus::Success;
}

int RecordAction::_applyGroupOrDevice(int kind, int opt, DataObj &record, bool isNew,
                                      const QString &nameSpace)
{
    const bool isGroup = kind == RowWriter::GroupKind;
    RowWriter writer(m_db);
    switch (opt) {
    case DataSet::e_write: {
        const int written = isGroup ? writer.writeGroupRow(static_cast<GroupData &>(record))
                                    : writer.writeDeviceRow(static_cast<DeviceData &>(record));
        if (written != StorageStatus::Success)
            return written;
        // Success for a newly created row, Written for an update of a stored one.
        return isNew ? StorageStatus::Success : StorageStatus::Written;
    }
    case DataSet::e_delete:
        return isGroup ? writer.deleteGroupRow(static_cast<GroupData &>(record))
                       : writer.deleteDeviceRow(static_cast<DeviceData &>(record));
    case DataSet::e_deleteAll:
        // The owner key holds the resolved owner here, as OwnerOverride set it.
        return writer.deleteAllOfOwner(kind, record.value(rulesOf(kind).ownerKey));
    case DataSet::e_check:
        // A check of a stored row is a plain name lookup in the name space.
        return _findName(kind, record.value(rulesOf(kind).nameKey), nameSpace, nullptr);
    default:
        // Other options answer NotFound for a new row and Failed for a stored one.
        return isNew ? StorageStatus::NotFound : StorageStatus::Failed;
    }
}

int RecordAction::_findName(int kind, const QString &name, const QString &nameSpace,
                            qlonglong *dn)
{
    AccessDataReader data(m_db);
    // A null `dn` is allowed when only the status is wanted.
    return kind == RowWriter::GroupKind ? data.findGroupDN(name, nameSpace, dn)
                                        : data.findDeviceDN(name, nameSpace, dn);
}

int RecordAction::_ownership(int opt, Ownership &tie)
{
    // The rights are those of the stored rows, whatever owner the record
    // names.
    QString actor, nameSpace, rowOwner;
    if (!_actingOn(tie.value(Ownership::e_owner), &actor, &nameSpace, &rowOwner))
        return StorageStatus::Failed;

    // The tie named by the record is checked first.
    int refused = _checkOwnership(tie.value(Ownership::e_owner_tag),
                                  tie.value(Ownership::e_member_tag), rowOwner, actor);
    const QString oldOwnerTag = tie.value(Ownership::e_swp_owner_tag);
    // A write with an old owner tag replaces an existing tie, so the actor also needs rights on
    // that old tie.
    if (!refused && opt == DataSet::e_write && !oldOwnerTag.isEmpty())
        refused = _checkOwnership(oldOwnerTag, tie.value(Ownership::e_swp_member_tag), rowOwner,
                                  actor);
    if (!refused && opt == DataSet::e_deleteAll)
        refused = _deleteAllRefusal(RowWriter::OwnershipKind, rowOwner, nameSpace, actor);
    if (refused)
        return refused;

    // The tie is written with the resolved owner, as for groups and devices.
    OwnerOverride ownerOverride(tie, Ownership::e_owner, rowOwner);
    const int result = _applyOwnership(opt, tie, actor);
    if (result == StorageStatus::Exists)
        qCDebug(lcStorage) << "LocalStorage::action ownership" << actor << "data already exists";
    return result;
}

int RecordAction::_checkOwnership(const QString &ownerTag, const QString &memberTag,
                                  const QString &owner, const QString &actor)
{
    // The owner may always act on its own ties.
    if (actor == owner)
        return StorageStatus::Success;
    AccessDataReader data(m_db);
    const int authority = data.ownershipAuthority(ownerTag, memberTag, owner);
    // The reader's failure flag is checked apart from the authority, because -1 is also a valid
    // "no authority" answer.
    if (data.failed())
        return StorageStatus::Failed;
    return _ownershipRefusal(authority, owner, actor);
}

int RecordAction::_ownershipRefusal(int authority, const QString &owner, const QString &actor)
{
    if (actor == owner)
        return StorageStatus::Success;
    int ownerClass = 0;
    if (!_ownerClass(owner, &ownerClass))
        return StorageStatus::Failed;
    // An authority of 1 or more needs canWrite; authority 0 passes both checks; a negative one
    // only classes 0 and 1 pass.
    if (authority >= 1 && !canWrite(authority, m_actorClass, actor, ownerClass, owner)) {
        _logNoPrivilege("write1");
        return StorageStatus::Forbidden;
    }
    if (authority < 0 && !(m_actorClass >= 0 && m_actorClass <= 1)) {
        _logNoPrivilege("write2");
        return StorageStatus::Forbidden;
    }
    return StorageStatus::Success;
}

int RecordAction::_removableOwnership(const Ownership &tie, const QString &actor, qlonglong *dn)
{
    AccessDataReader data(m_db);
    // Looks up the stored tie the record points at; when it is missing that status is returned.
    const int found = data.findOwnershipRow(tie, dn);
    if (found != StorageStatus::Success)
        return found;
    AccessDataReader::StoredRow row;
    if (data.storedRow(RowWriter::OwnershipKind, *dn, &row) != StorageStatus::Success)
        return StorageStatus::Failed;
    // The rights checked are those of the stored tie and its stored owner, not of the record.
    return _ownershipRefusal(tieAuthority(row), row.owner, actor);
}

int RecordAction::_applyOwnership(int opt, Ownership &tie, const QString &actor)
{
    RowWriter writer(m_db);
    qlonglong dn = 0;
    switch (opt) {
    case DataSet::e_delete: {
        // The tie removed is the one whose rights were checked, even when
        // the record's tags name nothing and its DNs pick the row.
        if (const int refused = _removableOwnership(tie, actor, &dn))
            return refused;
        return writer.deleteOwnershipRow(dn);
    }
    case DataSet::e_deleteAll:
        return writer.deleteAllOfOwner(RowWriter::OwnershipKind, tie.value(Ownership::e_owner));
    case DataSet::e_write: {
        // No old owner tag means a plain insert.
        if (tie.value(Ownership::e_swp_owner_tag).isEmpty())
            return writer.insertOwnershipRow(tie);
        // The old tie is rebuilt from the swap fields; its owner is the resolved owner already put
        // on the record.
        Ownership old;
        old.setValue(Ownership::e_owner_DN, tie.value(Ownership::e_swp_owner_DN));
        old.setValue(Ownership::e_member_DN, tie.value(Ownership::e_swp_member_DN));
        old.setValue(Ownership::e_owner_tag, tie.value(Ownership::e_swp_owner_tag));
        old.setValue(Ownership::e_member_tag, tie.value(Ownership::e_swp_member_tag));
        old.setValue(Ownership::e_mapping_type, tie.value(Ownership::e_swp_mapping_type));
        old.setValue(Ownership::e_owner, tie.value(Ownership::e_owner));
        if (const int refused = _removableOwnership(old, actor, &dn))
            return refused;
        // The stored tie the rights were checked on is the one moved.
        return writer.moveOwnershipRow(dn, tie);
    }
    default:
        return StorageStatus::Failed;
    }
}

bool RecordAction::_ownerClass(const QString &owner, int *ownerClass)
{
    // A cached class saves one user read per owner within this instance.
    auto cached = m_ownerClasses.constFind(owner);
    if (cached == m_ownerClasses.constEnd()) {
        UserReader users(m_db);
        const int stored = users.userClassOf(owner);
        // A failed read is not cached, so a later call tries again.
        if (users.failed())
            return false;
        cached = m_ownerClasses.insert(owner, stored);
    }
    *ownerClass = cached.value();
    return true;
}

bool RecordAction::_isPrivateUser(const QString &name) const
{
    // An exact, case-sensitive comparison with the private user's name.
    return name == QLatin1String(LocalStorage::kPrivateUserName);
}

void RecordAction::_logNoPrivilege(const char *which) const
{
    // The actor is quoted so an empty name still shows in the log.
    qCDebug(lcStorage).noquote() << "LocalStorage::action" << QStringLiteral("\"%1\"").arg(m_actor)
                                 << m_actorClass << "has no privileges to" << which;
}

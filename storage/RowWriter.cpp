/*
 * Turns records into bound INSERT, upsert and DELETE statements on one connection and maps each
 * outcome to a storage status code. Group and device writes parse the DN first, stamp one write
 * time and copy the new row id back into the record. Ownership inserts tell a duplicate, a trigger
 * refusal and a plain failure apart by the affected rows and the database text. Single-row deletes
 * and the ownership move run inside a SqlSavepoint, so a delete that hits several rows, or a move
 * whose insert fails, leaves the tables as they were. Failures go to the failure log; refusals go
 * only to the storage debug category.
 */
#include "storage/RowWriter.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "storage/FailureLog.h"
#include "storage/SqlErrorText.h"
#include "storage/SqlSavepoint.h"
#include "storage/StorageLog.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Log labels naming the kind of statement that failed; the statement text and the driver reason
// follow them in the line.
const char *const kReplaceError = "insertOrReplace error, cmd";
const char *const kOwnershipError = "insertOwnership error, cmd";
const char *const kDeleteError = "deleteRow error, cmd";
const char *const kDeleteAllError = "deleteAll error, cmd";

// A user's row is rewritten in place: a replace would delete it first (the
// foreign keys of every row the user owns checked on the way) and give it a
// new row id, moving the user to the end of the user list at every login.
const QString kInsertUser = QStringLiteral(
    "INSERT INTO PyloUser (user_name, credential, profile, last_login, login_info, "
    "user_class, extension1) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_name) DO UPDATE SET "
    "credential = excluded.credential, profile = excluded.profile, "
    "last_login = excluded.last_login, login_info = excluded.login_info, "
    "user_class = excluded.user_class, extension1 = excluded.extension1");
// writeGroupRow binds these columns by position; a NULL DN asks for a new row, whose id
// writeGroupRow reads back.
const QString kInsertGroup = QStringLiteral(
    "INSERT OR REPLACE INTO PyloGroup (group_name, description, owner, modified_time, DN, "
    "extension1) VALUES (?, ?, ?, ?, ?, ?)");
// Twelve placeholders: the nine columns from ip to owner come from the device keys in order, then
// the write time, DN and extension1.
const QString kInsertDevice = QStringLiteral(
    "INSERT OR REPLACE INTO PyloDevice (ip, device_id, device_name, description, wifi_mac, "
    "lan_mac, device_type, access_token, owner, modified_time, DN, extension1) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
// Eight values form the row, then owner_tag, member_tag and owner again feed the NOT EXISTS check;
// when that check finds a row, the statement succeeds with nothing inserted.
const QString kInsertOwnership = QStringLiteral(
    "INSERT INTO PyloOwnership (owner_DN, member_DN, owner_tag, member_tag, mapping_type, owner, "
    "DN, extension1) SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM "
    "PyloOwnership WHERE owner_tag = ? AND member_tag = ? AND owner = ?)");
const QString kDeleteOwnership = QStringLiteral("DELETE FROM PyloOwnership WHERE DN = ?");
const QString kDeleteUser = QStringLiteral("DELETE FROM PyloUser WHERE user_name = ?");
// Group and device deletes match name or ip, owner and DN together, so only a row still holding
// all three values as the record has them is removed.
const QString kDeleteGroup =
    QStringLiteral("DELETE FROM PyloGroup WHERE group_name = ? AND owner = ? AND DN = ?");
const QString kDeleteDevice =
    QStringLiteral("DELETE FROM PyloDevice WHERE ip = ? AND owner = ? AND DN = ?");

// Database error texts of the ownership DN checks.
const QString kInvalidGroupDn = QStringLiteral("Invalid Group DN");
const QString kInvalidDeviceDn = QStringLiteral("Invalid Device DN");

// The lookup triggers leave a membership's owner_DN (its group) or
// member_DN (its device) NULL when they find no such record of the owner;
// the NOT NULL constraint then refuses the row.
const QString kNoGroup = QStringLiteral("NOT NULL constraint failed: PyloOwnership.owner_DN");
const QString kNoDevice = QStringLiteral("NOT NULL constraint failed: PyloOwnership.member_DN");

// What the storage's lines say of a membership the triggers refused: the
// name nothing was found for, or the check that refused it. Empty when the
// statement failed for another reason.
QString ownershipRefusal(const QString &reason, const Ownership &tie)
{
    // Example: for a tie whose owner_tag is lab, a kNoGroup reason gives the line: no group "lab"
    // of the owner.
    if (reason == kNoGroup)
        return QStringLiteral("no group \"%1\" of the owner")
            .arg(tie.value(Ownership::e_owner_tag));
    if (reason == kNoDevice)
        return QStringLiteral("no device \"%1\" of the owner")
            .arg(tie.value(Ownership::e_member_tag));
    if (reason == kInvalidGroupDn || reason == kInvalidDeviceDn)
        return reason;
    // Empty makes insertOwnershipRow log the full driver failure instead of a refusal.
    return QString();
}

// A text value as bound: never SQL NULL (a null QString would bind as NULL).
QVariant text(const QString &value)
{
    // Used for every text column and key, so an unset field stores as the empty text and, in a
    // WHERE clause, matches rows whose column is empty instead of matching nothing.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant sqlNull()
{
    // A null value of integer type: it binds as SQL NULL, and isNull() on it is how the group and
    // device writers recognise a DN that asked for a new row.
    return QVariant(QMetaType::fromType<qlonglong>());
}

// A row DN: "NULL" asks for a new row id. False for any other non-number.
bool dnValue(const QString &dnText, QVariant *out)
{
    // The match is exact and case-sensitive, so "null" falls through to the number parse and
    // fails. Examples: "NULL" gives a null value, "42" gives 42, and "4x" gives false and leaves
    // *out unchanged.
    if (dnText == QLatin1String("NULL")) {
        *out = sqlNull();
        return true;
    }
    bool ok = false;
    const qlonglong dn = dnText.toLongLong(&ok, 10);
    if (ok)
        *out = dn;
    return ok;
}

qlonglong numberOrZero(const QString &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok, 10);
    // Example: "17" gives 17 and "abc" gives 0; insertOwnershipRow binds this value for owner_DN
    // and member_DN.
    return ok ? number : 0;
}

QString writeTime()
{
    // Local time to the second; the same value is stored in modified_time and copied into the
    // record.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString deleteAllStatement(int kind)
{
    switch (kind) {
    case RowWriter::GroupKind:
        return QStringLiteral("DELETE FROM PyloGroup WHERE owner = ?");
    case RowWriter::DeviceKind:
        return QStringLiteral("DELETE FROM PyloDevice WHERE owner = ?");
    case RowWriter::OwnershipKind:
        return QStringLiteral("DELETE FROM PyloOwnership WHERE owner = ?");
    default:
        // An unknown kind gives no statement, and deleteAllOfOwner then answers Failed without
        // touching the database.
        return QString();
    }
}
}

RowWriter::RowWriter(const QSqlDatabase &db) : m_db(db) {}

int RowWriter::writeUserRow(const UserData &user)
{
    QVariantList values;
    // Every key from e_user_name to e_extension1 is bound by position, so that key range must
    // follow the seven columns of kInsertUser in order.
    for (int key = UserData::e_user_name; key <= UserData::e_extension1; ++key)
        values << text(user.value(key));
    QSqlQuery query(m_db);
    if (!_exec(query, kInsertUser, values)) {
        _logFailure("RowWriter::writeUserRow", kReplaceError, kInsertUser,
                    SqlErrorText::of(query.lastError()));
        return StorageStatus::Failed;
    }
    return StorageStatus::Success;
}

int RowWriter::writeGroupRow(GroupData &group)
{
    const char *method = "RowWriter::writeGroupRow";
    QVariant dn;
    // A DN that is neither a number nor "NULL" is refused before any statement runs.
    if (!dnValue(group.value(GroupData::e_DN), &dn))
        return _rejectDn(method);
    // One time value goes to both the row and the record, so the two agree to the second.
    const QString time = writeTime();
    const QVariantList values = {text(group.value(GroupData::e_group_name)),
                                 text(group.value(GroupData::e_description)),
                                 text(group.value(GroupData::e_owner)), time, dn,
                                 text(group.value(GroupData::e_extension1))};
    QString newDn;
    if (!_replaceRow(method, kInsertGroup, values, &newDn))
        return StorageStatus::Failed;
    // Only a record that asked for a new row takes the database's id; an explicit DN is kept as
    // given.
    if (dn.isNull())
        group.setValue(GroupData::e_DN, newDn);
    group.setValue(GroupData::e_modified_time, time);
    return StorageStatus::Success;
}

int RowWriter::writeDeviceRow(DeviceData &device)
{
    const char *method = "RowWriter::writeDeviceRow";
    QVariant dn;
    if (!dnValue(device.value(DeviceData::e_DN), &dn))
        return _rejectDn(method);
    const QString time = writeTime();
    QVariantList values;
    // Keys e_ip to e_owner are bound by position as the statement's first nine columns.
    for (int key = DeviceData::e_ip; key <= DeviceData::e_owner; ++key)
        values << text(device.value(key));
    values << time << dn << text(device.value(DeviceData::e_extension1));
    QString newDn;
    if (!_replaceRow(method, kInsertDevice, values, &newDn))
        return StorageStatus::Failed;
    if (dn.isNull())
        device.setValue(DeviceData::e_DN, newDn);
    device.setValue(DeviceData::e_modified_time, time);
    return StorageStatus::Success;
}

int RowWriter::insertOwnershipRow(Ownership &tie)
{
    const char *method = "RowWriter::insertOwnershipRow";
    bool mappingOk = false;
    // mapping_type is bound as a number, so text that does not parse refuses the record, unlike
    // owner_DN and member_DN, which fall back to 0.
    const qlonglong mapping = tie.value(Ownership::e_mapping_type).toLongLong(&mappingOk, 10);
    QVariant dn;
    if (!mappingOk || !dnValue(tie.value(Ownership::e_DN), &dn)) {
        _logRefusal(method, QStringLiteral("mapping_type or DN is not a number"));
        return StorageStatus::Failed;
    }
    const QVariant ownerTag = text(tie.value(Ownership::e_owner_tag));
    const QVariant memberTag = text(tie.value(Ownership::e_member_tag));
    const QVariant owner = text(tie.value(Ownership::e_owner));
    // The last three values repeat the tags and the owner for the NOT EXISTS check, in the order
    // of its three placeholders.
    const QVariantList values = {numberOrZero(tie.value(Ownership::e_owner_DN)),
                                 numberOrZero(tie.value(Ownership::e_member_DN)),
                                 ownerTag, memberTag, mapping, owner, dn,
                                 text(tie.value(Ownership::e_extension1)),
                                 ownerTag, memberTag, owner};
    QSqlQuery query(m_db);
    if (!_exec(query, kInsertOwnership, values)) {
        // The raw database text, not the joined error line, is compared with the trigger messages.
        const QString reason = query.lastError().databaseText();
        const QString refusal = ownershipRefusal(reason, tie);
        if (refusal.isEmpty())
            _logFailure(method, kOwnershipError, kInsertOwnership,
                        SqlErrorText::of(query.lastError()));
        else
            _logRefusal(method, refusal);
        // Only the DN-check texts answer Ambiguous; a missing group or device is logged as a
        // refusal yet still answers Failed.
        const bool refused = reason == kInvalidGroupDn || reason == kInvalidDeviceDn;
        return refused ? StorageStatus::Ambiguous : StorageStatus::Failed;
    }
    // One affected row means the row was inserted; zero means the NOT EXISTS check found a row
    // with the same owner_tag, member_tag and owner.
    if (query.numRowsAffected() != 1)
        return StorageStatus::Exists;
    tie.setValue(Ownership::e_DN, query.lastInsertId().toString());
    return StorageStatus::Success;
}

int RowWriter::deleteOwnershipRow(qlonglong dn)
{
    return _deleteOne("RowWriter::deleteOwnershipRow", kDeleteOwnership, {dn});
}

int RowWriter::moveOwnershipRow(qlonglong fromDn, Ownership &to)
{
    // When any step below returns early, the savepoint's destructor undoes the delete, so the old
    // row stays. deleteOwnershipRow opens its own savepoint of the same name inside this one;
    // SQLite releases the most recent savepoint of that name, leaving this outer one open.
    SqlSavepoint savepoint(m_db);
    if (!savepoint.isActive())
        return StorageStatus::Failed;
    const int deleted = deleteOwnershipRow(fromDn);
    if (deleted != StorageStatus::Success)
        return deleted;
    // insertOwnershipRow writes the new DN into the record; the old text is kept so that a failed
    // commit, which leaves no row with the new DN, can put it back.
    const QString oldDn = to.value(Ownership::e_DN);
    const int inserted = insertOwnershipRow(to);
    if (inserted != StorageStatus::Success)
        return inserted;
    if (!savepoint.commit()) {
        to.setValue(Ownership::e_DN, oldDn);
        return StorageStatus::Failed;
    }
    return StorageStatus::Success;
}

int RowWriter::deleteUserRow(const QString &userName)
{
    return _deleteOne("RowWriter::deleteUserRow", kDeleteUser, {text(userName)});
}

int RowWriter::deleteGroupRow(const GroupData &group)
{
    return _deleteOne("RowWriter::deleteGroupRow", kDeleteGroup,
                      {text(group.value(GroupData::e_group_name)),
                       text(group.value(GroupData::e_owner)), text(group.value(GroupData::e_DN))});
}

int RowWriter::deleteDeviceRow(const DeviceData &device)
{
    return _deleteOne("RowWriter::deleteDeviceRow", kDeleteDevice,
                      {text(device.value(DeviceData::e_ip)),
                       text(device.value(DeviceData::e_owner)),
                       text(device.value(DeviceData::e_DN))});
}

// There is no savepoint here: a single statement takes effect as a whole, and zero matching rows
// still answers Success.
int RowWriter::deleteAllOfOwner(int kind, const QString &owner)
{
    const QString statement = deleteAllStatement(kind);
    if (statement.isEmpty())
        return StorageStatus::Failed;
    QSqlQuery query(m_db);
    if (!_exec(query, statement, {text(owner)})) {
        _logFailure("RowWriter::deleteAllOfOwner", kDeleteAllError, statement,
                    SqlErrorText::of(query.lastError()));
        return StorageStatus::Failed;
    }
    return StorageStatus::Success;
}

bool RowWriter::_exec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    // A statement that fails to prepare leaves its error in the query for the caller to log, just
    // as a failed exec does.
    if (!query.prepare(statement))
        return false;
    // Values bind in order to the positional placeholders, so each values list must match its
    // statement's placeholder order.
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

bool RowWriter::_replaceRow(const char *method, const QString &statement,
                            const QVariantList &values, QString *rowId)
{
    QSqlQuery query(m_db);
    if (!_exec(query, statement, values)) {
        _logFailure(method, kReplaceError, statement, SqlErrorText::of(query.lastError()));
        return false;
    }
    *rowId = query.lastInsertId().toString();
    return true;
}

int RowWriter::_rejectDn(const char *method)
{
    _logRefusal(method, QStringLiteral("DN is not a number"));
    return StorageStatus::Failed;
}

int RowWriter::_deleteOne(const char *method, const QString &statement, const QVariantList &values)
{
    // The savepoint lets a delete that matched several rows be undone before it takes effect.
    SqlSavepoint savepoint(m_db);
    if (!savepoint.isActive()) {
        _logFailure(method, kDeleteError, statement, QStringLiteral("no savepoint"));
        return StorageStatus::Failed;
    }
    QSqlQuery query(m_db);
    if (!_exec(query, statement, values)) {
        _logFailure(method, kDeleteError, statement, SqlErrorText::of(query.lastError()));
        return StorageStatus::Failed;
    }
    // Example: a DELETE that matched 2 rows answers Ambiguous, and the destructor rolls both back;
    // one that matched 0 rows commits an unchanged state and answers NotFound.
    const int rows = query.numRowsAffected();
    query.finish();
    if (rows > 1)
        return StorageStatus::Ambiguous; // the savepoint undoes the delete
    if (!savepoint.commit()) {
        _logFailure(method, kDeleteError, statement, QStringLiteral("commit failed"));
        return StorageStatus::Failed;
    }
    return rows == 1 ? StorageStatus::Success : StorageStatus::NotFound;
}

void RowWriter::_logFailure(const char *method, const char *what, const QString &statement,
                            const QString &reason)
{
    // The line holds the method, the label, the statement and the reason, never the bound values,
    // so record contents stay out of the failure log.
    FailureLog::warn(QStringLiteral("%1 %2 %3 - %4")
                         .arg(QLatin1String(method), QLatin1String(what), statement, reason));
}

// A record the data refuses is the writer's answer, not a fault: one line
// per record in the storage's category (off by default), as the other
// refusals.
void RowWriter::_logRefusal(const char *method, const QString &reason)
{
    qCDebug(lcStorage).noquote() << method << "refused:" << reason;
}

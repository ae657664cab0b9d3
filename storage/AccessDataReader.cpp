/*
 * Reads the groups, devices and ownerships of the access tables, keeping only the rows a reader
 * may see. With an empty filter every kind is read in turn, either as QSqlQuery rows built into
 * DataObj records or, when an SQLite handle exists and the sink takes raw rows, straight into a
 * DataRowSink; a group filter reads the groups and then each selected group's devices and their
 * ownerships. Every row passes _admits, whose owner-class lookups are cached across calls. A query
 * or user lookup failure sets m_failed, which nothing here clears.
 */
#include "storage/AccessDataReader.h"

#include "model/DataFilter.h"
#include "model/DataObjListSink.h"
#include "model/DataRowSink.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/StatusCodes.h"
#include "storage/Authority.h"
#include "storage/SqlRows.h"
#include "storage/SqliteHandle.h"
#include "storage/SqliteRow.h"
#include "storage/SqliteRows.h"
#include "storage/StorageLog.h"
#include "storage/UserReader.h"

#include <QDebug>
#include <QStringList>

namespace {
// The values double as data_type in PyloDataAuthority: the statements join on data_type 1 for
// groups, 2 for devices and 3 for ownerships, so the two must stay in step.
enum Kind { GroupKind = 1, DeviceKind = 2, OwnershipKind = 3 };

// The column order is the order of each record's keys: fillColumns writes column i into key i.
const QStringList kGroupColumns = {"group_name", "description", "owner", "modified_time", "DN",
                                   "extension1"};
const QStringList kDeviceColumns = {"ip",          "device_id",   "device_name", "description",
                                    "wifi_mac",    "lan_mac",     "device_type", "access_token",
                                    "owner",       "modified_time", "DN",        "extension1"};
const QStringList kOwnershipColumns = {"owner_DN",     "member_DN", "owner_tag", "member_tag",
                                       "mapping_type", "owner",     "DN",        "extension1"};
// Prefix of the ownership columns in the rows of a group-filtered read.
const QString kTiePrefix = QStringLiteral("tie_");

const QString kFindGroup = QStringLiteral(
    "SELECT g.DN AS DN FROM PyloGroup g JOIN PyloDataAuthority a ON a.data_type = 1 AND "
    "a.data_DN = g.DN WHERE g.group_name = ? AND a.name_space = ?");
const QString kFindDevice = QStringLiteral(
    "SELECT d.DN AS DN FROM PyloDevice d JOIN PyloDataAuthority a ON a.data_type = 2 AND "
    "a.data_DN = d.DN WHERE d.ip = ? AND a.name_space = ?");
const QString kOwnershipByTags = QStringLiteral(
    "SELECT DN FROM PyloOwnership WHERE owner_tag = ? AND member_tag = ? AND owner = ?");
const QString kOwnershipByDns = QStringLiteral(
    "SELECT DN FROM PyloOwnership WHERE owner_DN = ? AND member_DN = ? AND owner = ?");
// ownershipAuthority expects exactly one row from this for an owner tag, member tag and owner.
const QString kOwnershipAuthority = QStringLiteral(
    "SELECT a.authority AS authority FROM PyloDataAuthority a JOIN PyloOwnership o ON "
    "o.DN = a.data_DN WHERE a.data_type = 3 AND o.owner_tag = ? AND o.member_tag = ? AND "
    "o.owner = ?");

// Any value other than group or device falls to ownership, here and in every other per-kind
// switch.
QString tableOf(int kind)
{
    switch (kind) {
    case GroupKind:
        return QStringLiteral("PyloGroup");
    case DeviceKind:
        return QStringLiteral("PyloDevice");
    default:
        return QStringLiteral("PyloOwnership");
    }
}

QString nameColumn(int kind)
{
    switch (kind) {
    case GroupKind:
        return QStringLiteral("group_name");
    case DeviceKind:
        return QStringLiteral("ip");
    default:
        return QStringLiteral("owner_tag");
    }
}

// The rows of one kind that one column selects, each joined with its
// authority rows (none, one or several).
QString storedRowsStatement(int kind, const QString &column)
{
    // The LEFT JOIN keeps a row without authority rows, with a null name_space; ORDER BY t.DN
    // keeps the joined lines of one row together, which _storedRows relies on. E.g. DeviceKind
    // with "owner" selects t.ip AS name from PyloDevice, joined on data_type 2, WHERE t.owner = ?.
    return QStringLiteral("SELECT t.DN AS DN, t.%1 AS name, t.owner AS owner, a.name_space AS "
                          "name_space, a.authority AS authority FROM %2 t LEFT JOIN "
                          "PyloDataAuthority a ON a.data_type = %3 AND a.data_DN = t.DN WHERE "
                          "t.%4 = ? ORDER BY t.DN")
        .arg(nameColumn(kind), tableOf(kind), QString::number(kind), column);
}

const QStringList &columnsOf(int kind)
{
    switch (kind) {
    case GroupKind:
        return kGroupColumns;
    case DeviceKind:
        return kDeviceColumns;
    default:
        return kOwnershipColumns;
    }
}

// "t.a AS <prefix>a, t.b AS <prefix>b, ..."
QString selectList(const QString &alias, const QStringList &columns, const QString &prefix = {})
{
    QStringList items;
    // selectList("o", {"owner_DN", "DN"}, "tie_") gives "o.owner_DN AS tie_owner_DN, o.DN AS
    // tie_DN"; the prefix keeps an ownership's DN and owner apart from the device's in one row.
    for (const QString &column : columns)
        items << QStringLiteral("%1.%2 AS %3%2").arg(alias, column, prefix);
    return items.join(QStringLiteral(", "));
}

// The rows of one kind in a name space, with their authority; or every row
// of the table, without one.
QString kindStatement(int kind, bool joined)
{
    QString statement =
        QStringLiteral("SELECT %1").arg(selectList(QStringLiteral("t"), columnsOf(kind)));
    // Unjoined: no bound value and no authority column.
    if (!joined)
        return statement + QStringLiteral(" FROM ") + tableOf(kind) + QStringLiteral(" t");
    // Joined: the authority comes after the record's columns and the name space is the one bound
    // value.
    return statement
           + QStringLiteral(", a.authority AS authority FROM %1 t JOIN PyloDataAuthority a ON "
                            "a.data_type = %2 AND a.data_DN = t.DN AND a.name_space = ?")
                 .arg(tableOf(kind))
                 .arg(kind);
}

// The devices that ownerships place in one group, each with the ownership
// and the device's authority.
QString groupDevicesStatement(bool byNameSpace)
{
    // Only ownerships with mapping_type 2 are followed; with byNameSpace the ownership's owner
    // must equal the name space, which is bound before the group DN because its placeholder comes
    // first.
    return QStringLiteral("SELECT %1, %2, a.authority AS authority FROM PyloDevice t "
                          "JOIN PyloOwnership o ON o.mapping_type = 2 AND o.member_DN = t.DN%3 "
                          "JOIN PyloDataAuthority a ON a.data_type = 2 AND a.data_DN = t.DN "
                          "WHERE o.owner_DN = ?")
        .arg(selectList(QStringLiteral("t"), kDeviceColumns),
             selectList(QStringLiteral("o"), kOwnershipColumns, kTiePrefix),
             byNameSpace ? QStringLiteral(" AND o.owner = ?") : QString());
}

// Fills a record from `count` columns of a row starting at `first`: the
// record's keys are in the order of its select list.
void fillColumns(DataObj &record, int count, const QSqlQuery &row, int first = 0)
{
    // Row columns first to first+count-1 fill keys 0 to count-1; markClean then makes the freshly
    // read record count as unchanged.
    for (int key = 0; key < count; ++key)
        record.setValueAt(key, SqlRows::text(row, first + key));
    record.markClean();
}

// Where the owner stands in a kind's select list.
int ownerColumn(int kind)
{
    // Group 2, device 8, ownership 5, by the column lists above.
    return int(columnsOf(kind).indexOf(QStringLiteral("owner")));
}

// The columns of the stored-rows statement.
enum StoredColumn { StoredDn, StoredName, StoredOwner, StoredNameSpace, StoredAuthority };

pDataObj newRecord(int kind)
{
    switch (kind) {
    case GroupKind:
        return pDataObj(new GroupData);
    case DeviceKind:
        return pDataObj(new DeviceData);
    default:
        return pDataObj(new Ownership);
    }
}

const char *typeNameOf(int kind)
{
    switch (kind) {
    case GroupKind:
        return GroupData::kTypeName;
    case DeviceKind:
        return DeviceData::kTypeName;
    default:
        return Ownership::kTypeName;
    }
}

const char *loadLine(int kind)
{
    switch (kind) {
    case GroupKind:
        return "<=========Load Group from PyloGroup Table=====>";
    case DeviceKind:
        return "<=========Load Device from PyloDevice Table=====>";
    default:
        return "<=========Load Ownership from PyloOwnership Table=====>";
    }
}

const char *refusalStep(int kind)
{
    switch (kind) {
    case GroupKind:
        return "readUserGroup user_name";
    case DeviceKind:
        return "readUserDevice user_name";
    default:
        return "readUserOwnership user_name";
    }
}

void logRefusal(int kind, const QString &reader)
{
    qCDebug(lcStorage).noquote() << refusalStep(kind) << QStringLiteral("\"%1\"").arg(reader)
                                 << "has no priviliges to read";
}

// Whether a group is selected by a group filter.
bool isSelected(const DataFilter &filter, const GroupData &group)
{
    // A DN filter compares the group's DN, any other attribute its name.
    const QString key = filter.attribute == DataFilter::e_groupDN
                            ? group.value(GroupData::e_DN)
                            : group.value(GroupData::e_group_name);
    // The first value equal to the key decides: include selects the group, exclude drops it.
    for (const QString &value : filter.values) {
        if (value != key)
            continue;
        if (filter.mode == DataFilter::e_include)
            return true;
        if (filter.mode == DataFilter::e_exclude)
            return false;
    }
    // With no matching value only an exclude filter selects: include {"A"} drops group "B",
    // exclude {"A"} keeps it. A mode that is neither selects no group.
    return filter.mode == DataFilter::e_exclude;
}
}

AccessDataReader::AccessDataReader(const QSqlDatabase &db) : m_db(db) {}

int AccessDataReader::read(const Reader &reader, const DataFilter &filter, DataObjList &records)
{
    // An unknown filter is refused before any query runs.
    if (!filter.isKnown())
        return StorageStatus::NotImplemented;
    DataObjList found;
    bool ok = true;
    if (filter.isEmpty()) {
        DataObjListSink sink(found);
        ok = _readAllKinds(reader, sink);
    } else {
        // The groups pass the same authority check as in an unfiltered read; each selected group
        // is followed by its devices and then their ownerships.
        DataObjList groups;
        DataObjListSink sink(groups);
        ok = _readKind(reader, GroupKind, sink);
        for (int i = 0; ok && i < groups.size(); ++i) {
            // The list holds only records made by newRecord(GroupKind), so each casts to
            // GroupData.
            const GroupData *group = GroupData::castDataObj(groups.at(i));
            if (!isSelected(filter, *group))
                continue;
            found.append(groups.at(i));
            ok = _readGroupFiltered(reader, *group, found);
        }
    }
    // Everything is gathered in found first, so a failed read leaves the caller's list as it was.
    if (!ok)
        return StorageStatus::Failed;
    records += found;
    return StorageStatus::Success;
}

int AccessDataReader::read(const Reader &reader, const DataFilter &filter, DataObjSink &sink)
{
    // An unknown filter goes through the list version to get NotImplemented; a group filter needs
    // the regrouping that version does.
    if (!filter.isKnown() || !filter.isEmpty()) {
        // A group filter interleaves the kinds: the records are regrouped.
        DataObjList records;
        const int status = read(reader, filter, records);
        if (status == StorageStatus::Success)
            sink.takeAll(records);
        return status;
    }
    // With an empty filter the records stream into the sink without being gathered.
    return _readAllKinds(reader, sink) ? StorageStatus::Success : StorageStatus::Failed;
}

int AccessDataReader::findGroupDN(const QString &groupName, const QString &nameSpace, qlonglong *dn)
{
    return _findDn(kFindGroup, groupName, nameSpace, dn);
}

int AccessDataReader::findDeviceDN(const QString &ip, const QString &nameSpace, qlonglong *dn)
{
    return _findDn(kFindDevice, ip, nameSpace, dn);
}

int AccessDataReader::ownershipAuthority(const QString &ownerTag, const QString &memberTag,
                                         const QString &owner)
{
    int rows = 0;
    int authority = 0;
    // Every row is counted but only the first one's authority kept.
    const bool ok = _each(kOwnershipAuthority,
                          {SqlRows::bindText(ownerTag), SqlRows::bindText(memberTag),
                           SqlRows::bindText(owner)},
                          [&](const QSqlQuery &row) {
                              if (++rows == 1)
                                  authority = row.value(0).toInt();
                          });
    // Exactly one row gives its authority; none, several or a query error all give Failed.
    return ok && rows == 1 ? authority : int(StorageStatus::Failed);
}

int AccessDataReader::storedRow(int kind, qlonglong dn, StoredRow *row)
{
    QList<StoredRow> rows;
    // The DN is bound as an integer.
    if (!_storedRows(kind, QStringLiteral("DN"), dn, &rows))
        return StorageStatus::Failed;
    if (rows.isEmpty())
        return StorageStatus::NotFound;
    *row = rows.first();
    return StorageStatus::Success;
}

int AccessDataReader::storedRowsOfOwner(int kind, const QString &owner, QList<StoredRow> *rows)
{
    // Cleared first, so a failed read leaves the list empty.
    rows->clear();
    if (!_storedRows(kind, QStringLiteral("owner"), SqlRows::bindText(owner), rows))
        return StorageStatus::Failed;
    return StorageStatus::Success;
}

int AccessDataReader::findOwnershipRow(const Ownership &tie, qlonglong *dn)
{
    const QVariant owner = SqlRows::bindText(tie.value(Ownership::e_owner));
    // The tags are tried first, with the owner in both searches.
    const int byTags = _findOwnership(kOwnershipByTags,
                                      {SqlRows::bindText(tie.value(Ownership::e_owner_tag)),
                                       SqlRows::bindText(tie.value(Ownership::e_member_tag)), owner},
                                      dn);
    // Failed, Ambiguous and Success from the tag search are final; only NotFound falls back to the
    // DNs.
    if (byTags != StorageStatus::NotFound)
        return byTags;
    const QString ownerDn = tie.value(Ownership::e_owner_DN);
    const QString memberDn = tie.value(Ownership::e_member_DN);
    // Without both DNs there is nothing to search by.
    if (ownerDn.isEmpty() || memberDn.isEmpty())
        return StorageStatus::NotFound;
    return _findOwnership(kOwnershipByDns, {ownerDn, memberDn, owner}, dn);
}

bool AccessDataReader::_each(const QString &statement, const QVariantList &values,
                             const SqlRows::RowHandler &onRow)
{
    if (SqlRows::each(m_db, statement, values, onRow))
        return true;
    // The flag stays set and fails the later checks of m_failed in the read functions.
    m_failed = true;
    return false;
}

namespace {
// These overloads let the _admits template read the authority from either row type.
int integerAt(const QSqlQuery &row, int column, bool *numeric)
{
    return row.value(column).toInt(numeric);
}

int integerAt(const SqliteRow &row, int column, bool *numeric)
{
    return row.integer(column, numeric);
}
}

template <typename Row>
bool AccessDataReader::_admits(const Reader &reader, int kind, const Row &row, int authorityColumn,
                               int ownerColumn)
{
    // A reader whose name space is its own user name sees every row unchecked; this also holds
    // when both are empty.
    if (reader.nameSpace == reader.userName)
        return true;
    bool numeric = false;
    // No authority column (an unjoined read) or a null or non-numeric value counts as authority 0.
    int authority = authorityColumn < 0 ? 0 : integerAt(row, authorityColumn, &numeric);
    if (!numeric)
        authority = 0;
    QString owner;
    const int ownerClass = _ownerOf(row, ownerColumn, owner);
    // canRead decides; each refused row is logged.
    if (canRead(authority, reader.userClass, reader.userName, ownerClass, owner))
        return true;
    logRefusal(kind, reader.userName);
    return false;
}

int AccessDataReader::_ownerOf(const QSqlQuery &row, int ownerColumn, QString &owner)
{
    owner = SqlRows::text(row, ownerColumn);
    return _ownerClass(owner);
}

int AccessDataReader::_ownerOf(const SqliteRow &row, int ownerColumn, QString &owner)
{
    QByteArrayView bytes;
    const int type = row.type(ownerColumn);
    const bool hasBytes = row.utf8(ownerColumn, bytes);
    // Cached by the column's type and raw bytes, so consecutive rows with one owner reuse the text
    // and class; a value without bytes clears known, so the next row is worked out again.
    if (!hasBytes || !m_rowOwner.known || type != m_rowOwner.type || bytes != m_rowOwner.bytes) {
        m_rowOwner.known = hasBytes;
        m_rowOwner.type = type;
        m_rowOwner.bytes = hasBytes ? bytes.toByteArray() : QByteArray();
        // Last: reading the text may convert the column's bytes.
        m_rowOwner.text = row.text(ownerColumn);
        m_rowOwner.ownerClass = _ownerClass(m_rowOwner.text);
    }
    owner = m_rowOwner.text;
    return m_rowOwner.ownerClass;
}

int AccessDataReader::_ownerClass(const QString &owner)
{
    // Each owner is looked up at most once per reader; the class is cached even when the lookup
    // failed, and m_failed keeps that failure.
    auto it = m_ownerClasses.constFind(owner);
    if (it != m_ownerClasses.constEnd())
        return it.value();
    UserReader users(m_db);
    const int ownerClass = users.userClassOf(owner);
    if (users.failed())
        m_failed = true;
    m_ownerClasses.insert(owner, ownerClass);
    return ownerClass;
}

bool AccessDataReader::_readAllKinds(const Reader &reader, DataObjSink &sink)
{
    sqlite3 *const handle = SqliteHandle::of(m_db);
    // The raw-row path is taken only when an SQLite handle exists and the sink offers a row sink;
    // the UTF-8 check runs once for all three kinds.
    DataRowSink *rowSink = handle ? sink.rowSink() : nullptr;
    const bool utf8Database = rowSink && SqliteRows::isUtf8Database(handle);
    // Groups, devices, ownerships in that order; the first failure stops the rest.
    for (int kind : {GroupKind, DeviceKind, OwnershipKind}) {
        if (!(rowSink ? _readKindRows(reader, kind, handle, utf8Database, *rowSink)
                      : _readKind(reader, kind, sink)))
            return false;
    }
    return true;
}

bool AccessDataReader::_readKind(const Reader &reader, int kind, DataObjSink &sink)
{
    // The authority is read only with both a reader and a name space; the join then also keeps
    // only rows of that name space.
    const bool joined = !reader.userName.isEmpty() && !reader.nameSpace.isEmpty();
    const int columns = int(columnsOf(kind).size());
    // The authority follows the record's columns.
    const int authorityColumn = joined ? columns : -1;
    const int owner = ownerColumn(kind);
    int rows = 0;
    const bool ok = _each(kindStatement(kind, joined),
                          joined ? QVariantList{reader.nameSpace} : QVariantList{},
                          [&](const QSqlQuery &row) {
                              // Refused rows are counted too; the log shows 0 when the query
                              // failed.
                              ++rows;
                              if (!_admits(reader, kind, row, authorityColumn, owner))
                                  return;
                              pDataObj record = newRecord(kind);
                              fillColumns(*record, columns, row);
                              sink.take(record);
                          });
    qCDebug(lcStorage).noquote() << loadLine(kind) << (ok ? rows : 0);
    // m_failed may come from an owner lookup during the rows even when the query itself succeeded.
    return ok && !m_failed;
}

bool AccessDataReader::_readKindRows(const Reader &reader, int kind, sqlite3 *handle,
                                     bool utf8Database, DataRowSink &sink)
{
    const bool joined = !reader.userName.isEmpty() && !reader.nameSpace.isEmpty();
    const int columns = int(columnsOf(kind).size());
    const int authorityColumn = joined ? columns : -1;
    const int owner = ownerColumn(kind);
    const char *typeName = typeNameOf(kind);
    int rows = 0;
    const auto onRow = [&](const SqliteRow &row) {
        ++rows;
        if (!_admits(reader, kind, row, authorityColumn, owner))
            return;
        sink.takeRow(typeName, row);
    };
    const QStringList values = joined ? QStringList{reader.nameSpace} : QStringList{};
    // The column count tells SqliteRows how many record columns each row carries before the
    // authority.
    const bool ok =
        SqliteRows::each(handle, kindStatement(kind, joined), values, columns, utf8Database, onRow);
    if (!ok)
        m_failed = true;
    qCDebug(lcStorage).noquote() << loadLine(kind) << (ok ? rows : 0);
    return ok && !m_failed;
}

bool AccessDataReader::_readGroupFiltered(const Reader &reader, const GroupData &group,
                                          DataObjList &records)
{
    const bool byNameSpace = !reader.nameSpace.isEmpty();
    QVariantList values;
    if (byNameSpace)
        values << reader.nameSpace;
    // Bound in placeholder order: the name space, when there is one, then the group's DN as an
    // integer.
    values << group.value(GroupData::e_DN).toLongLong();
    // Device columns, then the ownership's, then the device's authority.
    const int deviceColumns = int(kDeviceColumns.size());
    const int tieColumns = int(kOwnershipColumns.size());
    // Without both a reader and a name space the rows carry no checked
    // authority, as in the unfiltered read.
    const bool joined = !reader.userName.isEmpty() && byNameSpace;
    // 12 device columns plus 8 ownership columns put the authority at column 20.
    const int authorityColumn = joined ? deviceColumns + tieColumns : -1;
    const int owner = ownerColumn(DeviceKind);
    int rows = 0;
    DataObjList devices;
    DataObjList ties;
    const bool ok = _each(groupDevicesStatement(byNameSpace), values, [&](const QSqlQuery &row) {
        ++rows;
        if (!_admits(reader, DeviceKind, row, authorityColumn, owner))
            return;
        pDataObj device = newRecord(DeviceKind);
        fillColumns(*device, deviceColumns, row);
        devices.append(device);
        pDataObj tie = newRecord(OwnershipKind);
        // The ownership's fields start after the device's, at the tie_ columns.
        fillColumns(*tie, tieColumns, row, deviceColumns);
        ties.append(tie);
    });
    qCDebug(lcStorage).noquote() << "<=========readUserDeviceGrouply=====>" << (ok ? rows : 0);
    if (!ok)
        return false;
    // All devices of the group come before their ownerships, both lists in the same order.
    records += devices;
    records += ties;
    return !m_failed;
}

int AccessDataReader::_findDn(const QString &statement, const QString &name,
                              const QString &nameSpace, qlonglong *dn)
{
    int rows = 0;
    qlonglong first = 0;
    if (!_each(statement, {SqlRows::bindText(name), SqlRows::bindText(nameSpace)},
               [&](const QSqlQuery &row) {
                   if (++rows == 1)
                       first = row.value(0).toLongLong();
               }))
        return StorageStatus::Failed;
    if (rows == 0)
        return StorageStatus::NotFound;
    // A name within a name space must match one row; several give Failed here, where
    // _findOwnership says Ambiguous.
    if (rows > 1)
        return StorageStatus::Failed;
    // The DN is written only when asked for; Exists tells the row is there either way.
    if (dn)
        *dn = first;
    return StorageStatus::Exists;
}

int AccessDataReader::_findOwnership(const QString &statement, const QVariantList &values,
                                     qlonglong *dn)
{
    int rows = 0;
    qlonglong first = 0;
    if (!_each(statement, values, [&](const QSqlQuery &row) {
            if (++rows == 1)
                first = row.value(0).toLongLong();
        }))
        return StorageStatus::Failed;
    if (rows == 0)
        return StorageStatus::NotFound;
    if (rows > 1)
        return StorageStatus::Ambiguous;
    *dn = first;
    return StorageStatus::Success;
}

bool AccessDataReader::_storedRows(int kind, const QString &column, const QVariant &value,
                                   QList<StoredRow> *rows)
{
    QList<StoredRow> found;
    const bool ok = _each(storedRowsStatement(kind, column), {value}, [&](const QSqlQuery &record) {
        const qlonglong dn = record.value(StoredDn).toLongLong();
        // Rows arrive ordered by DN, so a new DN starts a StoredRow and later lines of it add
        // authority rows. E.g. DN 7 with two authority rows gives one StoredRow with authorityRows
        // 2 and the second line's name space and authority.
        if (found.isEmpty() || found.last().dn != dn) {
            StoredRow row;
            row.dn = dn;
            row.name = SqlRows::text(record, StoredName);
            row.owner = SqlRows::text(record, StoredOwner);
            found.append(row);
        }
        // A null name space means the LEFT JOIN found no authority: the row stays with
        // authorityRows 0.
        if (record.value(StoredNameSpace).isNull())
            return;
        StoredRow &row = found.last();
        ++row.authorityRows;
        row.nameSpace = SqlRows::text(record, StoredNameSpace);
        row.authority = record.value(StoredAuthority).toInt();
    });
    if (ok)
        *rows += found;
    return ok;
}

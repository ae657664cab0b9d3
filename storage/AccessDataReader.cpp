#include "storage/AccessDataReader.h"

#include "model/DataFilter.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/StatusCodes.h"
#include "storage/Authority.h"
#include "storage/SqlRows.h"
#include "storage/UserReader.h"

#include <QDebug>
#include <QStringList>

namespace {
enum Kind { GroupKind = 1, DeviceKind = 2, OwnershipKind = 3 };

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
const QString kOwnershipAuthority = QStringLiteral(
    "SELECT a.authority AS authority FROM PyloDataAuthority a JOIN PyloOwnership o ON "
    "o.DN = a.data_DN WHERE a.data_type = 3 AND o.owner_tag = ? AND o.member_tag = ? AND "
    "o.owner = ?");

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
    if (!joined)
        return statement + QStringLiteral(" FROM ") + tableOf(kind) + QStringLiteral(" t");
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
    return QStringLiteral("SELECT %1, %2, a.authority AS authority FROM PyloDevice t "
                          "JOIN PyloOwnership o ON o.mapping_type = 2 AND o.member_DN = t.DN%3 "
                          "JOIN PyloDataAuthority a ON a.data_type = 2 AND a.data_DN = t.DN "
                          "WHERE o.owner_DN = ?")
        .arg(selectList(QStringLiteral("t"), kDeviceColumns),
             selectList(QStringLiteral("o"), kOwnershipColumns, kTiePrefix),
             byNameSpace ? QStringLiteral(" AND o.owner = ?") : QString());
}

void fillColumns(DataObj &record, const QStringList &columns, const QSqlRecord &row,
                 const QString &prefix = {})
{
    for (int key = 0; key < columns.size(); ++key)
        record.setValueAt(key, SqlRows::text(row, prefix + columns.at(key)));
    record.markClean();
}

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
    qDebug().noquote() << refusalStep(kind) << QStringLiteral("\"%1\"").arg(reader)
                       << "has no priviliges to read";
}

// Whether a group is selected by a group filter.
bool isSelected(const DataFilter &filter, const GroupData &group)
{
    const QString key = filter.attribute == DataFilter::e_groupDN
                            ? group.value(GroupData::e_DN)
                            : group.value(GroupData::e_group_name);
    for (const QString &value : filter.values) {
        if (value != key)
            continue;
        if (filter.mode == DataFilter::e_include)
            return true;
        if (filter.mode == DataFilter::e_exclude)
            return false;
    }
    return filter.mode == DataFilter::e_exclude;
}
}

AccessDataReader::AccessDataReader(const QSqlDatabase &db) : m_db(db) {}

int AccessDataReader::read(const Reader &reader, const DataFilter &filter, DataObjList &records)
{
    if (!filter.isKnown())
        return StorageStatus::NotImplemented;
    DataObjList found;
    bool ok = true;
    if (filter.isEmpty()) {
        ok = _readKind(reader, GroupKind, found) && _readKind(reader, DeviceKind, found)
             && _readKind(reader, OwnershipKind, found);
    } else {
        DataObjList groups;
        ok = _readKind(reader, GroupKind, groups);
        for (int i = 0; ok && i < groups.size(); ++i) {
            const GroupData *group = GroupData::castDataObj(groups.at(i));
            if (!isSelected(filter, *group))
                continue;
            found.append(groups.at(i));
            ok = _readGroupFiltered(reader, *group, found);
        }
    }
    if (!ok)
        return StorageStatus::Failed;
    records += found;
    return StorageStatus::Success;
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
    QList<QSqlRecord> rows;
    if (!_fetch(kOwnershipAuthority,
                {SqlRows::bindText(ownerTag), SqlRows::bindText(memberTag),
                 SqlRows::bindText(owner)},
                &rows)
        || rows.size() != 1)
        return StorageStatus::Failed;
    return rows.first().value(QStringLiteral("authority")).toInt();
}

int AccessDataReader::storedRow(int kind, qlonglong dn, StoredRow *row)
{
    QList<StoredRow> rows;
    if (!_storedRows(kind, QStringLiteral("DN"), dn, &rows))
        return StorageStatus::Failed;
    if (rows.isEmpty())
        return StorageStatus::NotFound;
    *row = rows.first();
    return StorageStatus::Success;
}

int AccessDataReader::storedRowsOfOwner(int kind, const QString &owner, QList<StoredRow> *rows)
{
    rows->clear();
    if (!_storedRows(kind, QStringLiteral("owner"), SqlRows::bindText(owner), rows))
        return StorageStatus::Failed;
    return StorageStatus::Success;
}

int AccessDataReader::findOwnershipRow(const Ownership &tie, qlonglong *dn)
{
    const QVariant owner = SqlRows::bindText(tie.value(Ownership::e_owner));
    const int byTags = _findOwnership(kOwnershipByTags,
                                      {SqlRows::bindText(tie.value(Ownership::e_owner_tag)),
                                       SqlRows::bindText(tie.value(Ownership::e_member_tag)), owner},
                                      dn);
    if (byTags != StorageStatus::NotFound)
        return byTags;
    const QString ownerDn = tie.value(Ownership::e_owner_DN);
    const QString memberDn = tie.value(Ownership::e_member_DN);
    if (ownerDn.isEmpty() || memberDn.isEmpty())
        return StorageStatus::NotFound;
    return _findOwnership(kOwnershipByDns, {ownerDn, memberDn, owner}, dn);
}

bool AccessDataReader::_fetch(const QString &statement, const QVariantList &values,
                              QList<QSqlRecord> *rows)
{
    if (SqlRows::fetch(m_db, statement, values, rows))
        return true;
    m_failed = true;
    return false;
}

bool AccessDataReader::_isVisible(const Reader &reader, const QSqlRecord &row,
                                  const QString &authorityColumn, const QString &owner)
{
    if (reader.nameSpace == reader.userName)
        return true;
    bool numeric = false;
    int authority = row.value(authorityColumn).toInt(&numeric);
    if (!numeric)
        authority = 0;
    const int ownerClass = _ownerClass(owner);
    return canRead(authority, reader.userClass, reader.userName, ownerClass, owner);
}

int AccessDataReader::_ownerClass(const QString &owner)
{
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

bool AccessDataReader::_readKind(const Reader &reader, int kind, DataObjList &records)
{
    const bool joined = !reader.userName.isEmpty() && !reader.nameSpace.isEmpty();
    QList<QSqlRecord> rows;
    const bool ok = _fetch(kindStatement(kind, joined),
                           joined ? QVariantList{reader.nameSpace} : QVariantList{}, &rows);
    qDebug().noquote() << loadLine(kind) << rows.size();
    if (!ok)
        return false;
    const QStringList &columns = columnsOf(kind);
    for (const QSqlRecord &row : rows) {
        const QString owner = SqlRows::text(row, QStringLiteral("owner"));
        if (!_isVisible(reader, row, QStringLiteral("authority"), owner)) {
            logRefusal(kind, reader.userName);
            continue;
        }
        pDataObj record = newRecord(kind);
        fillColumns(*record, columns, row);
        records.append(record);
    }
    return !m_failed;
}

bool AccessDataReader::_readGroupFiltered(const Reader &reader, const GroupData &group,
                                          DataObjList &records)
{
    const bool byNameSpace = !reader.nameSpace.isEmpty();
    QVariantList values;
    if (byNameSpace)
        values << reader.nameSpace;
    values << group.value(GroupData::e_DN).toLongLong();
    QList<QSqlRecord> rows;
    const bool ok = _fetch(groupDevicesStatement(byNameSpace), values, &rows);
    qDebug().noquote() << "<=========readUserDeviceGrouply=====>" << rows.size();
    if (!ok)
        return false;
    // Without both a reader and a name space the rows carry no checked
    // authority, as in the unfiltered read.
    const bool joined = !reader.userName.isEmpty() && byNameSpace;
    const QString authorityColumn = joined ? QStringLiteral("authority") : QString();
    DataObjList devices;
    DataObjList ties;
    for (const QSqlRecord &row : rows) {
        const QString owner = SqlRows::text(row, QStringLiteral("owner"));
        if (!_isVisible(reader, row, authorityColumn, owner)) {
            logRefusal(DeviceKind, reader.userName);
            continue;
        }
        pDataObj device = newRecord(DeviceKind);
        fillColumns(*device, kDeviceColumns, row);
        devices.append(device);
        pDataObj tie = newRecord(OwnershipKind);
        fillColumns(*tie, kOwnershipColumns, row, kTiePrefix);
        ties.append(tie);
    }
    records += devices;
    records += ties;
    return !m_failed;
}

int AccessDataReader::_findDn(const QString &statement, const QString &name,
                              const QString &nameSpace, qlonglong *dn)
{
    QList<QSqlRecord> rows;
    if (!_fetch(statement, {SqlRows::bindText(name), SqlRows::bindText(nameSpace)}, &rows))
        return StorageStatus::Failed;
    if (rows.isEmpty())
        return StorageStatus::NotFound;
    if (rows.size() > 1)
        return StorageStatus::Failed;
    if (dn)
        *dn = rows.first().value(QStringLiteral("DN")).toLongLong();
    return StorageStatus::Exists;
}

int AccessDataReader::_findOwnership(const QString &statement, const QVariantList &values,
                                     qlonglong *dn)
{
    QList<QSqlRecord> rows;
    if (!_fetch(statement, values, &rows))
        return StorageStatus::Failed;
    if (rows.isEmpty())
        return StorageStatus::NotFound;
    if (rows.size() > 1)
        return StorageStatus::Ambiguous;
    *dn = rows.first().value(QStringLiteral("DN")).toLongLong();
    return StorageStatus::Success;
}

bool AccessDataReader::_storedRows(int kind, const QString &column, const QVariant &value,
                                   QList<StoredRow> *rows)
{
    QList<QSqlRecord> found;
    if (!_fetch(storedRowsStatement(kind, column), {value}, &found))
        return false;
    for (const QSqlRecord &record : found) {
        const qlonglong dn = record.value(QStringLiteral("DN")).toLongLong();
        if (rows->isEmpty() || rows->last().dn != dn) {
            StoredRow row;
            row.dn = dn;
            row.name = SqlRows::text(record, QStringLiteral("name"));
            row.owner = SqlRows::text(record, QStringLiteral("owner"));
            rows->append(row);
        }
        if (record.value(QStringLiteral("name_space")).isNull())
            continue;
        StoredRow &row = rows->last();
        ++row.authorityRows;
        row.nameSpace = SqlRows::text(record, QStringLiteral("name_space"));
        row.authority = record.value(QStringLiteral("authority")).toInt();
    }
    return true;
}

#pragma once

#include "model/DataObj.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>

class DataFilter;
class GroupData;

// Reads of groups, devices and ownerships on one connection: what one reader
// may see in one name space, and the lookups the record writes rely on.
// failed() is true once any statement of this reader could not run; the
// lookups then answer -1, never "not found".
class AccessDataReader
{
public:
    // Who reads: a reader sees every row of its own name space; in another
    // one each row must pass canRead.
    struct Reader
    {
        QString nameSpace;
        int userClass = 0;
        QString userName;
    };

    // What the record writes need to know of a stored group or device row.
    struct StoredRow
    {
        QString owner;
        QString nameSpace;
        int authority = -1;
        // Number of authority rows of the record (1 when all is well).
        int authorityRows = 0;
    };

    explicit AccessDataReader(const QSqlDatabase &db);

    bool failed() const { return m_failed; }

    // Appends the visible records: all groups, then all devices, then all
    // ownerships; with a group filter, each selected group followed by its
    // devices and the ownerships that place them in it. 0, or -1 when a
    // statement failed (nothing appended then).
    int read(const Reader &reader, const DataFilter &filter, DataObjList &records);

    // -10 when exactly one group of that name has its authority row in the
    // name space (its DN in `dn` when given), -11 none, -1 several or failed.
    int findGroupDN(const QString &groupName, const QString &nameSpace, qlonglong *dn = nullptr);
    // The same for a device of that ip.
    int findDeviceDN(const QString &ip, const QString &nameSpace, qlonglong *dn = nullptr);
    // The authority of (kind, DN, name space): the value, -11 none, -1 several or failed.
    int authorityOf(int kind, qlonglong dn, const QString &nameSpace);
    // The authority of the one ownership of those tags and owner; -1 unless exactly one.
    int ownershipAuthority(const QString &ownerTag, const QString &memberTag, const QString &owner);
    // The group (kind 1) or device (kind 2) row of a DN with its authority
    // row: 0 found, -11 no such row, -1 failed.
    int storedRow(int kind, qlonglong dn, StoredRow *row);

private:
    bool _fetch(const QString &statement, const QVariantList &values, QList<QSqlRecord> *rows);
    bool _isVisible(const Reader &reader, const QSqlRecord &row, const QString &authorityColumn,
                    const QString &owner);
    int _ownerClass(const QString &owner);
    bool _readKind(const Reader &reader, int kind, DataObjList &records);
    bool _readGroupFiltered(const Reader &reader, const GroupData &group, DataObjList &records);
    int _findDn(const QString &statement, const QString &name, const QString &nameSpace,
                qlonglong *dn);
    int _singleInt(const QString &statement, const QVariantList &values, const QString &column,
                   int none);

    QSqlDatabase m_db;
    bool m_failed = false;
    QHash<QString, int> m_ownerClasses;
};

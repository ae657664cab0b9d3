#pragma once

#include "model/DataObj.h"
#include "storage/SqlRows.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

class DataFilter;
class DataObjSink;
class DataRowSink;
class GroupData;
class Ownership;
class SqliteRow;
struct sqlite3;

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

    // What the record writes need to know of a stored group, device or
    // ownership row.
    struct StoredRow
    {
        qlonglong dn = 0;
        // group_name, ip or owner_tag.
        QString name;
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
    // devices and the ownerships that place them in it. 0, -1 when a
    // statement failed, -12 for the unknown filter (nothing appended then).
    int read(const Reader &reader, const DataFilter &filter, DataObjList &records);
    // The same records passed to the sink in its order. Without a filter
    // each goes on as its row is stepped and none is kept here (as the
    // stored row itself when the sink takes rows); a group filter's records
    // are read whole first. On failure the sink may have taken some of them.
    int read(const Reader &reader, const DataFilter &filter, DataObjSink &sink);

    // -10 when exactly one group of that name has its authority row in the
    // name space (its DN in `dn` when given), -11 none, -1 several or failed.
    int findGroupDN(const QString &groupName, const QString &nameSpace, qlonglong *dn = nullptr);
    // The same for a device of that ip.
    int findDeviceDN(const QString &ip, const QString &nameSpace, qlonglong *dn = nullptr);
    // The authority of the one ownership of those tags and owner; -1 unless exactly one.
    int ownershipAuthority(const QString &ownerTag, const QString &memberTag, const QString &owner);
    // The group (kind 1), device (kind 2) or ownership (kind 3) row of a DN
    // with its authority row: 0 found, -11 no such row, -1 failed.
    int storedRow(int kind, qlonglong dn, StoredRow *row);
    // Every row of one kind that `owner` owns, in DN order: 0, -1 failed.
    int storedRowsOfOwner(int kind, const QString &owner, QList<StoredRow> *rows);
    // The DN of the one ownership a delete of `tie` means: the row of its
    // tags and owner; when there is none, the row of its owner_DN, member_DN
    // and owner (both DNs given). 0, -11 none, -5 several, -1 failed.
    int findOwnershipRow(const Ownership &tie, qlonglong *dn);

private:
    bool _each(const QString &statement, const QVariantList &values,
               const SqlRows::RowHandler &onRow);
    // A reader sees every row of its own name space; elsewhere the row's
    // authority (0 when it is not a number; authorityColumn -1: the row
    // carries none) and owner must pass canRead, else the refusal of a row
    // of `kind` is logged. Row: a QSqlQuery or a SqliteRow.
    template <typename Row>
    bool _admits(const Reader &reader, int kind, const Row &row, int authorityColumn,
                 int ownerColumn);
    // The owner's text and class of a row.
    int _ownerOf(const QSqlQuery &row, int ownerColumn, QString &owner);
    int _ownerOf(const SqliteRow &row, int ownerColumn, QString &owner);
    int _ownerClass(const QString &owner);
    // Groups, then devices, then ownerships.
    bool _readAllKinds(const Reader &reader, DataObjSink &sink);
    bool _readKind(const Reader &reader, int kind, DataObjSink &sink);
    // _readKind for a sink that takes the stored rows, read through the
    // database's SQLite `handle`; `utf8Database` as
    // SqliteRows::isUtf8Database answered for the read.
    bool _readKindRows(const Reader &reader, int kind, sqlite3 *handle, bool utf8Database,
                       DataRowSink &sink);
    bool _readGroupFiltered(const Reader &reader, const GroupData &group, DataObjList &records);
    int _findDn(const QString &statement, const QString &name, const QString &nameSpace,
                qlonglong *dn);
    int _findOwnership(const QString &statement, const QVariantList &values, qlonglong *dn);
    bool _storedRows(int kind, const QString &column, const QVariant &value,
                     QList<StoredRow> *rows);

    QSqlDatabase m_db;
    bool m_failed = false;
    QHash<QString, int> m_ownerClasses;
    // The owner column of the last stored row checked (its type and bytes),
    // its text and class: the rows of a read mostly share one owner.
    struct RowOwner
    {
        bool known = false;
        int type = 0;
        QByteArray bytes;
        QString text;
        int ownerClass = 0;
    } m_rowOwner;
};

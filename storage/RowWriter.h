#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class DeviceData;
class GroupData;
class Ownership;
class QSqlQuery;
class UserData;

// The only code that changes the tables. Each writer runs its statement(s)
// on the given connection with every value bound, logs a failure (statement
// and driver text, never the values) and answers a storage status code. Who
// may write is decided before a writer is called.
class RowWriter
{
public:
    // Kinds of deleteAllOfOwner, as in the authority table's data_type.
    enum Kind { GroupKind = 1, DeviceKind = 2, OwnershipKind = 3 };

    explicit RowWriter(const QSqlDatabase &db);

    // Insert, or rewrite the user's row in place (it keeps its place in the
    // user list); 0 or -1. The record holds the credential to store.
    int writeUserRow(const UserData &user);
    // Insert or replace; 0 or -1. On success the record gets the write time
    // and, when its DN was "NULL", the new row's DN.
    int writeGroupRow(GroupData &group);
    int writeDeviceRow(DeviceData &device);

    // Inserts unless a row of the same owner_tag, member_tag and owner exists.
    // 0 (the record gets the new DN), -10 present, -5 refused by the DN
    // checks, -1 any other failure.
    int insertOwnershipRow(Ownership &tie);
    // Deletes the ownership of that DN (found by
    // AccessDataReader::findOwnershipRow, so that the row whose rights were
    // checked is the row deleted). 0, -11 none, -1.
    int deleteOwnershipRow(qlonglong dn);
    // Deletes the ownership `fromDn` and inserts `to` as one change: on any
    // failure the old row stays. The result of the failing step, else 0.
    int moveOwnershipRow(qlonglong fromDn, Ownership &to);

    // 0, -11 none, -5 several (nothing deleted), -1 (also a user that still
    // owns rows).
    int deleteUserRow(const QString &userName);
    int deleteGroupRow(const GroupData &group);
    int deleteDeviceRow(const DeviceData &device);

    // Deletes every row of one kind owned by `owner`; 0 (also when none), -1.
    int deleteAllOfOwner(int kind, const QString &owner);

private:
    bool _exec(QSqlQuery &query, const QString &statement, const QVariantList &values);
    bool _replaceRow(const char *method, const QString &statement, const QVariantList &values,
                     QString *rowId);
    static int _rejectDn(const char *method);
    int _deleteOne(const char *method, const QString &statement, const QVariantList &values);
    static void _logFailure(const char *method, const char *what, const QString &statement,
                            const QString &reason);
    static void _logRefusal(const char *method, const QString &reason);

    QSqlDatabase m_db;
};

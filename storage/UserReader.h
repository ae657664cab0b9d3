#pragma once

#include "model/DataObj.h"

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

class DataFilter;
class UserData;

// Reads of the user table on one connection. Every lookup tells a failed
// statement apart from an empty result: failed() is true once any statement
// of this reader could not run, and the lookups then answer -1.
class UserReader
{
public:
    // The class that a user_class text which is not a decimal number stands for:
    // the least privileged one.
    static constexpr int kGuestClass = 2;

    explicit UserReader(const QSqlDatabase &db);

    bool failed() const { return m_failed; }

    // 0 (the row in `user` when given), -11 none, -1 several rows or a failed statement.
    int loadUser(const QString &userName, UserData *user = nullptr);
    // -10 exists (the row in `stored` when given), -11 none, -1 failed or several rows.
    int userExists(const UserData &record, UserData *stored = nullptr);
    // The stored class of the one user of that name; -1 unless exactly one row.
    int userClassOf(const QString &userName);

    // Every user appended, in row order: 0, -11 empty table, -1 failed statement.
    int loadAllUsers(DataObjList &users);
    // The users whose user_class text is the decimal text of `userClass`.
    int loadUsersOfClass(int userClass, DataObjList &users);

    // The class number of a user_class text (guest when it is not a number).
    static int classOfText(const QString &userClass);

    // Rewrites a profile whose AppData holds an older plain group-visibility
    // text into the base64 form; true when the profile changed.
    static bool normalizeUserProfile(UserData *user);

private:
    bool _select(const QString &statement, const QVariantList &values, DataObjList &users);

    QSqlDatabase m_db;
    bool m_failed = false;
};

/*
 * Runs the user table's selects through SqlRows and fills one UserData from each row. Single-user
 * lookups count the rows and keep only the first, so a name held by several rows reads as a
 * failure. List reads collect into a local list and append to the caller's list only after the
 * statement succeeded. Any failed statement sets m_failed, which stays set for the reader's
 * lifetime and lets userExists tell a failure from an absent user.
 */
#include "storage/UserReader.h"

#include "model/GroupVisibleParam.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "storage/SqlRows.h"
#include "storage/StorageLog.h"

namespace {
const QString kColumns = QStringLiteral(
    "user_name, credential, profile, last_login, login_info, user_class, extension1");
const QString kByName =
    QStringLiteral("SELECT %1 FROM PyloUser WHERE user_name = ?").arg(kColumns);
const QString kAll = QStringLiteral("SELECT %1 FROM PyloUser").arg(kColumns);
const QString kByClass =
    QStringLiteral("SELECT %1 FROM PyloUser WHERE user_class = ?").arg(kColumns);

// The select list is in key order.
void fill(UserData &user, const QSqlQuery &row)
{
    // Column index equals key index, so a new column must go into kColumns at its key's position
    // and the keys must stay contiguous.
    for (int key = UserData::e_user_name; key <= UserData::e_extension1; ++key)
        user.setValueAt(key, SqlRows::text(row, key));
    user.markClean();
}
}

UserReader::UserReader(const QSqlDatabase &db) : m_db(db) {}

int UserReader::loadUser(const QString &userName, UserData *user)
{
    int rows = 0;
    UserData first;
    const bool ok = SqlRows::each(m_db, kByName, {SqlRows::bindText(userName)},
                                  [&](const QSqlQuery &row) {
                                      // Only the first row is filled; later rows are just counted
                                      // so a duplicate name can be told.
                                      if (++rows == 1 && user)
                                          fill(first, row);
                                  });
    qCDebug(lcStorage).noquote() << "<=========Load User from PyloUser Table=====>";
    if (!ok) {
        m_failed = true;
        return StorageStatus::Failed;
    }
    if (rows == 0)
        return StorageStatus::NotFound;
    // Several rows answer Failed without setting m_failed.
    if (rows > 1)
        return StorageStatus::Failed;
    // The caller's record is touched only when exactly one row came back.
    if (user)
        user->copyValues(first).markClean();
    return StorageStatus::Success;
}

int UserReader::userExists(const UserData &record, UserData *stored)
{
    const int status = loadUser(record.value(UserData::e_user_name), stored);
    if (status == StorageStatus::Success)
        return StorageStatus::Exists;
    // Because m_failed is sticky, after any earlier failed statement of this reader a plain miss
    // also answers Failed.
    return m_failed ? StorageStatus::Failed : StorageStatus::NotFound;
}

int UserReader::userClassOf(const QString &userName)
{
    UserData user;
    // A missing user, several rows and a failed statement all answer Failed; only a single-row
    // lookup reaches classOfText.
    if (loadUser(userName, &user) != StorageStatus::Success)
        return StorageStatus::Failed;
    return classOfText(user.value(UserData::e_user_class));
}

int UserReader::loadAllUsers(DataObjList &users)
{
    DataObjList found;
    const bool ok = _select(kAll, {}, found);
    qCDebug(lcStorage).noquote() << "<=========Load All Users from PyloUser Table=====>";
    if (!ok)
        return StorageStatus::Failed;
    // The caller's list is appended to, not replaced; NotFound reflects only this call's rows.
    users += found;
    return found.isEmpty() ? StorageStatus::NotFound : StorageStatus::Success;
}

int UserReader::loadUsersOfClass(int userClass, DataObjList &users)
{
    DataObjList found;
    const bool ok = _select(kByClass, {QString::number(userClass)}, found);
    qCDebug(lcStorage).noquote() << "<=========Load Users from PyloUser Table=====>";
    if (!ok)
        return StorageStatus::Failed;
    users += found;
    return found.isEmpty() ? StorageStatus::NotFound : StorageStatus::Success;
}

int UserReader::classOfText(const QString &userClass)
{
    bool ok = false;
    // Base 10 is fixed: "1" gives 1, while "0x1" fails to parse and gives kGuestClass.
    const int number = userClass.toInt(&ok, 10);
    return ok ? number : kGuestClass;
}

bool UserReader::normalizeUserProfile(UserData *user)
{
    if (!user)
        return false;
    UserProfileParam profile(user->value(UserData::e_profile));
    const QString appData = profile.value(UserProfileParam::e_AppData);
    if (appData.isEmpty())
        return false;
    bool converted = false;
    // Only an AppData that parse reports as converted is rewritten; otherwise the user is left
    // untouched and false is answered.
    GroupVisibleParam visible = GroupVisibleParam::parse(appData, &converted);
    if (!converted)
        return false;
    // AppData is replaced first, then the whole profile text is written back into the user, so the
    // stored profile carries the new AppData.
    profile.setValue(UserProfileParam::e_AppData, visible.toString(true));
    user->setValue(UserData::e_profile, profile.toString(true));
    return true;
}

bool UserReader::_select(const QString &statement, const QVariantList &values, DataObjList &users)
{
    DataObjList found;
    // Rows gather in a local list, so a statement failing partway adds nothing to `users`.
    if (!SqlRows::each(m_db, statement, values, [&found](const QSqlQuery &row) {
            auto user = QSharedPointer<UserData>::create();
            fill(*user, row);
            found.append(user);
        })) {
        m_failed = true;
        return false;
    }
    users += found;
    return true;
}

#pragma once

#include "tests/app/startup/LocalDatabase.h"

#include "model/DataObjTypeLists.h"
#include "model/DataSetItem.h"
#include "model/DeviceData.h"
#include "model/GroupVisibleParam.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"

// What a journey asks its judge, never a widget: the database file in local
// mode, the service's REST answers in service mode.
class JourneyJudge
{
public:
    virtual ~JourneyJudge() = default;

    // A value of the user's stored record; a null text when there is no
    // such user.
    virtual QString userValue(const QString &name, UserData::Key key) = 0;
    // The storage's answer to the login: 0, or its refusal.
    virtual int logIn(const QString &name, const QString &password) = 0;
    virtual QString sharedGroupDn(const QString &name) = 0;
    // Writes a user's own records as another client does; the item codes.
    virtual QList<int> writeOwn(const UserCredentialPair &user, const DataSetItemList &items) = 0;
    // The shared groups, devices and ownerships, as the private user reads them.
    virtual DataObjList sharedRecords() = 0;

    // The shared devices' addresses, sorted; the devices a shared group holds.
    QStringList sharedAddresses()
    {
        QStringList addresses;
        for (const pDataObj &device : DataObjTypeLists(sharedRecords()).devices)
            addresses.append(device->value(DeviceData::e_ip));
        addresses.sort();
        return addresses;
    }
    int sharedGroups() { return int(DataObjTypeLists(sharedRecords()).groups.size()); }
    int devicesIn(const QString &group)
    {
        int n = 0;
        for (const pDataObj &tie : DataObjTypeLists(sharedRecords()).ownerships)
            n += tie->value(Ownership::e_owner_tag) == group
                 && tie->value(Ownership::e_mapping_type) == QString::number(Ownership::kGroupDeviceMapping);
        return n;
    }

    // The stored rows of users, groups, devices and ownerships, and the
    // groups, devices and ownerships one user owns: from the database file.
    QList<int> rows() const
    {
        QList<int> counts;
        for (const char *table : {"PyloUser", "PyloGroup", "PyloDevice", "PyloOwnership"})
            counts.append(m_file.count(QLatin1String(table)));
        return counts;
    }
    int owned(const QString &name) const
    {
        int n = 0;
        for (const char *table : {"PyloGroup", "PyloDevice", "PyloOwnership"})
            n += m_file.ownedBy(QLatin1String(table), name);
        return n;
    }

    QString description(const QString &name)
    {
        return UserProfileParam(userValue(name, UserData::e_profile)).value(UserProfileParam::e_Description);
    }
    QString hiddenGroups(const QString &name)
    {
        const UserProfileParam profile(userValue(name, UserData::e_profile));
        return GroupVisibleParam::parse(profile.value(UserProfileParam::e_AppData))
            .value(GroupVisibleParam::e_GroupVisibleSetting);
    }

protected:
    const LocalDatabase &file() const { return m_file; }

private:
    LocalDatabase m_file;
};

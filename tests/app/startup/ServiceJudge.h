#pragma once

#include "tests/app/ServiceChildFixture.h"
#include "tests/app/startup/JourneyJudge.h"

#include "model/DataObjTypeLists.h"
#include "model/GroupData.h"

// The judge of the service-mode journeys: what the service answers to REST
// requests of another client, logged in as the private user (all users,
// the shared data) or as a user (its own data and writes). Row counts come
// from the service's database file.
class ServiceJudge : public JourneyJudge
{
public:
    QString userValue(const QString &name, UserData::Key key) override
    {
        for (const pDataObj &record : users()) {
            if (record->value(UserData::e_user_name) == name)
                return record->value(key);
        }
        return QString();
    }
    int logIn(const QString &name, const QString &password) override
    {
        ServiceClient client;
        return client.login(name, password);
    }
    QString sharedGroupDn(const QString &name) override
    {
        for (const pDataObj &group : DataObjTypeLists(sharedData()).groups) {
            if (group->value(GroupData::e_group_name) == name)
                return group->value(GroupData::e_DN);
        }
        return QString();
    }
    // A user's own data lives in its private name space, which only a user
    // of the "Priv" policy reaches: another client with the private user's
    // rights sets that policy first.
    QList<int> writeOwn(const UserCredentialPair &user, const DataSetItemList &items) override
    {
        if (!makePrivate(user.userName))
            return {};
        ServiceClient client;
        if (client.login(user.userName, user.credential) != 0)
            return {};
        return client.write(items, false);
    }

    DataObjList sharedRecords() override { return sharedData(); }

    static DataObjList users() { return read(privateUser(), SystemSettings::privateUserPassword(), Users); }
    static DataObjList sharedData() { return read(privateUser(), SystemSettings::privateUserPassword(), Shared); }
    static QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

private:
    enum What { Users, Shared };

    static bool makePrivate(const QString &name)
    {
        pDataObj stored;
        for (const pDataObj &record : users()) {
            if (record->value(UserData::e_user_name) == name)
                stored = record;
        }
        if (!stored)
            return false;
        auto user = QSharedPointer<UserData>::create(*UserData::castDataObj(stored));
        UserProfileParam profile(user->value(UserData::e_profile));
        profile.setValue(UserProfileParam::e_DataAccessPolicy, QStringLiteral("Priv"));
        user->setValue(UserData::e_profile, profile.toString(true));
        // The stored credential stands for the password it was made from.
        ServiceClient system;
        if (system.login(privateUser(), SystemSettings::privateUserPassword()) != 0)
            return false;
        const QList<int> codes = system.write({{DataSet::e_write, user}}, false);
        return codes.size() == 1 && codes.first() >= 0;
    }

    // Logs in as the user and reads; an empty list when either failed.
    static DataObjList read(const QString &name, const QString &password, What what)
    {
        RemoteStorageAccess access(ServiceChildFixture::host());
        int status = 1;
        access.accessCtx()->setResultCallback({[](void *out, const DataGetRequest &, int error) {
                                                   *static_cast<int *>(out) = error;
                                               },
                                               &status});
        const auto answered = [&] {
            access.accessCtx()->execute(0);
            const bool done = QTest::qWaitFor([&] { return status != 1; }, ServiceChildFixture::kWait) && status == 0;
            status = 1;
            return done;
        };
        if (access.authenticate(name, password) != 0 || !answered())
            return {};
        access.accessCtx()->setUserBased(false);
        if ((what == Users ? access.readAllUsers() : access.readAllData()) != 0 || !answered())
            return {};
        DataObjList records;
        for (DataObjList part; access.accessCtx()->takeResult(part) == 0; part = DataObjList())
            records += part;
        return records;
    }
};

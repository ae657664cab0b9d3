#pragma once

#include "StorageTestSupport.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "storage/RowWriter.h"
#include "tests/support/TempEnvironment.h"

#include <QMap>

// A database with users of every class and a group, a device and an
// ownership in ann's name space, in amy's name space and in the shared name
// space, all with the default authority, and a shared device in no group. DNs are kept under names such as
// "$ANN_G" so that tables of cases can refer to them.
namespace AccessFixture {

inline const QString kShared = QString::fromLatin1(LocalStorage::kPrivateUserName);

// Actors: the owner of the "ann" rows, another user of its class, an
// administrator, the power user and a guest.
struct Actor
{
    QString name;
    int userClass;
};
inline const QMap<QString, Actor> kActors = {
    {"owner", {"ann", 1}}, {"sameClass", {"amy", 1}}, {"admin", {"adm", 0}},
    {"power", {"root", 99}}, {"guest", {"bob", 2}},  {"private", {kShared, 0}},
};

inline UserData user(const QString &name, const QString &userClass, const QString &credential = {},
                     const QString &profile = {})
{
    UserData record;
    record.setValue(UserData::e_user_name, name);
    record.setValue(UserData::e_user_class, userClass);
    record.setValue(UserData::e_credential, credential);
    record.setValue(UserData::e_profile, profile);
    return record;
}

inline GroupData group(const QString &name, const QString &owner, const QString &dn = "NULL")
{
    GroupData record;
    record.setValue(GroupData::e_group_name, name);
    record.setValue(GroupData::e_owner, owner);
    record.setValue(GroupData::e_DN, dn);
    return record;
}

inline DeviceData device(const QString &ip, const QString &owner, const QString &dn = "NULL")
{
    DeviceData record;
    record.setValue(DeviceData::e_ip, ip);
    record.setValue(DeviceData::e_owner, owner);
    record.setValue(DeviceData::e_DN, dn);
    return record;
}

inline Ownership tie(const QString &ownerTag, const QString &memberTag, const QString &owner)
{
    Ownership record;
    record.setValue(Ownership::e_owner_DN, "0");
    record.setValue(Ownership::e_member_DN, "0");
    record.setValue(Ownership::e_owner_tag, ownerTag);
    record.setValue(Ownership::e_member_tag, memberTag);
    record.setValue(Ownership::e_owner, owner);
    record.setValue(Ownership::e_mapping_type, "2");
    return record;
}

class Database
{
public:
    Database()
    {
        QVERIFY(m_env.isValid());
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("data.db");
        m_engine = StorageTest::openEngine(m_path);
        QVERIFY2(m_engine->isReady(), qPrintable(m_engine->startError()));
        m_inspector = std::make_unique<StorageTest::Inspector>(m_path);
        // One transaction for the whole seed keeps the fixture fast.
        QVERIFY(QSqlQuery(m_engine->connection()).exec("BEGIN"));
        RowWriter writer(m_engine->connection());
        for (const Actor &actor : kActors) {
            if (actor.name != kShared)
                QCOMPARE(writer.writeUserRow(user(actor.name, QString::number(actor.userClass),
                                                  QString(40, QLatin1Char('a')))),
                         0);
        }
        seed("ann", "ANN");
        seed("amy", "AMY");
        seed(kShared, "PUB");
        DeviceData spare = device("ip-spare", kShared);
        QCOMPARE(writer.writeDeviceRow(spare), 0);
        m_dns["$PUB_SPARE"] = spare.value(DeviceData::e_DN);
        QVERIFY(QSqlQuery(m_engine->connection()).exec("COMMIT"));
    }

    LocalStorage &engine() { return *m_engine; }
    StorageTest::Inspector &db() { return *m_inspector; }
    // The DN of a "$NAME" reference; any other text unchanged.
    QString dn(const QString &reference) const { return m_dns.value(reference, reference); }
    // A statement with every "$NAME" reference replaced by its DN.
    QString resolve(QString text) const
    {
        for (auto it = m_dns.cbegin(); it != m_dns.cend(); ++it)
            text.replace(it.key(), it.value());
        return text;
    }
    void setAuthority(int kind, const QString &reference, int authority)
    {
        QVERIFY(m_inspector->exec(QStringLiteral("UPDATE PyloDataAuthority SET authority = %1 "
                                                 "WHERE data_type = %2 AND data_DN = %3")
                                      .arg(authority)
                                      .arg(kind)
                                      .arg(dn(reference))));
    }

private:
    // Group "g-<tag>", device "ip-<tag>" and the ownership placing it in the group.
    void seed(const QString &owner, const QString &tag)
    {
        RowWriter writer(m_engine->connection());
        const QString lower = tag.toLower();
        GroupData g = group("g-" + lower, owner);
        DeviceData d = device("ip-" + lower, owner);
        QCOMPARE(writer.writeGroupRow(g), 0);
        QCOMPARE(writer.writeDeviceRow(d), 0);
        Ownership t = tie(g.value(GroupData::e_group_name), d.value(DeviceData::e_ip), owner);
        QCOMPARE(writer.insertOwnershipRow(t), 0);
        m_dns["$" + tag + "_G"] = g.value(GroupData::e_DN);
        m_dns["$" + tag + "_D"] = d.value(DeviceData::e_DN);
        m_dns["$" + tag + "_T"] = t.value(Ownership::e_DN);
    }

    TempEnvironment m_env;
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<LocalStorage> m_engine;
    std::unique_ptr<StorageTest::Inspector> m_inspector;
    QMap<QString, QString> m_dns;
};

}

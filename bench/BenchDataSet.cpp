/*
 * Builds the benchmark's data: a SQLite database in the public scope holding one user and groups
 * with devices tied to them, plus XML payloads and the SQL that reads the stored shared rows back.
 * Each record comes from a small factory that stamps the fixed private user name as owner.
 * create() sets the program folder and scope before any path is derived and points the listener at
 * loopback. It then writes all records inside one transaction, with temporary indexes that are
 * dropped again before the commit. A failure at any step skips the remaining steps and yields
 * false.
 */
#include "BenchDataSet.h"

#include "common/ConfigHandler.h"
#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"

#include <QSettings>
#include <QSharedPointer>
#include <QSqlQuery>

namespace {
// Every record built here carries this owner, and sharedRowsQuery filters on the same name, so
// both must agree.
QString owner()
{
    return QString::fromLatin1(LocalStorage::kPrivateUserName);
}

pDataObj group(const QString &name)
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_owner, owner());
    return record;
}

pDataObj device(const QString &ip)
{
    auto record = QSharedPointer<DeviceData>::create();
    record->setValue(DeviceData::e_ip, ip);
    record->setValue(DeviceData::e_device_name, QStringLiteral("screen ") + ip);
    record->setValue(DeviceData::e_owner, owner());
    return record;
}

// Links a group to a device by group name and device address, with the group-to-device mapping
// type, rather than by record identifiers.
pDataObj tie(const QString &groupName, const QString &ip)
{
    auto record = QSharedPointer<Ownership>::create();
    record->setValue(Ownership::e_owner_tag, groupName);
    record->setValue(Ownership::e_member_tag, ip);
    record->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    record->setValue(Ownership::e_owner, owner());
    return record;
}

bool pointListenerAt(int port, int connectionsPerPeer)
{
    // Rewrites the listener keys in the ini that path(false) names; the result is whether
    // syncSettings succeeded.
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
    ini->setValue(QStringLiteral("listener/port"), QString::number(port));
    ini->setValue(QStringLiteral("listener/maxConnectionsPerPeer"),
                  QString::number(connectionsPerPeer));
    return ConfigHandler::syncSettings(*ini);
}

bool exec(LocalStorage *storage, const QString &statement)
{
    // The query runs on the storage's own connection, so it joins the transaction begun there. Any
    // error text is dropped and only success or failure is returned.
    QSqlQuery query(storage->connection());
    return query.exec(statement);
}

// Lookups of the insert triggers and the writer: without them every record
// scans the tables and a large data set takes hours to build. They go again
// before the commit, so the file holds only what the service itself creates.
// The address leads the authority index: with the type first, the planner
// walks every authority row of a type to find one device by address.
const char *const kBuildIndexes[][2] = {
    {"bench_build_authority", "PyloDataAuthority(data_DN, data_type)"},
    {"bench_build_group", "PyloGroup(group_name)"},
    {"bench_build_device", "PyloDevice(ip)"},
    {"bench_build_ownership", "PyloOwnership(owner_tag, member_tag)"},
};

bool createBuildIndexes(LocalStorage *storage)
{
    bool ok = true;
    // Short-circuits: after the first failure no further index is created, and the result stays
    // false.
    for (const auto &index : kBuildIndexes)
        ok = ok && exec(storage, QStringLiteral("CREATE INDEX %1 ON %2")
                                     .arg(QLatin1String(index[0]), QLatin1String(index[1])));
    return ok;
}

bool dropBuildIndexes(LocalStorage *storage)
{
    bool ok = true;
    for (const auto &index : kBuildIndexes)
        ok = ok && exec(storage, QStringLiteral("DROP INDEX %1").arg(QLatin1String(index[0])));
    return ok;
}

// Fixed times make two builds of one size byte-identical, so replies can be
// compared between builds of the service.
bool fixTimes(LocalStorage *storage)
{
    const QString time = QStringLiteral("'2026-01-01 00:00:00'");
    return exec(storage, QStringLiteral("UPDATE PyloDataAuthority SET create_time = %1, "
                                        "modified_time = %1").arg(time))
           && exec(storage, QStringLiteral("UPDATE PyloGroup SET modified_time = %1").arg(time))
           && exec(storage, QStringLiteral("UPDATE PyloDevice SET modified_time = %1").arg(time));
}

QString deviceAddress(int firstByte, int index)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(firstByte).arg(index >> 16).arg((index >> 8) & 255).arg(index & 255);
}
}

bool BenchDataSet::create(const QString &programFolder, int port, int connectionsPerPeer,
                          int devices)
{
    // Folder and scope must be set first, because the ini path and dataDbPath below are derived
    // from them.
    ConfigHandler::setProgramFolder(programFolder);
    ConfigHandler::setLocalScope(false);
    if (!pointListenerAt(port, connectionsPerPeer)
        || !LocalStorage::setDatabasePath(ConfigHandler::dataDbPath()))
        return false;
    // BEGIN IMMEDIATE takes the write lock at once, so every record below lands in one transaction
    // that only the final COMMIT completes.
    LocalStorage *storage = LocalStorage::instance();
    // A throw-away file: no need to wait for the disk at every record.
    if (!storage->isReady() || !exec(storage, QStringLiteral("PRAGMA synchronous = OFF"))
        || !exec(storage, QStringLiteral("BEGIN IMMEDIATE")) || !createBuildIndexes(storage))
        return false;
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QString::fromLatin1(kUser));
    user->setValue(UserData::e_credential, QString::fromLatin1(kPassword));
    user->setValue(UserData::e_user_class, QStringLiteral("0"));
    user->setValue(UserData::e_login_info, QStringLiteral("Local User"));
    bool stored = storage->privateAction({DataSet::e_write, user}) >= 0;
    // There is always at least one group. For example, 45 devices give 45 / 20 = 2 groups and
    // device d joins group d % 2, while 5 devices still give 1 group.
    const int groups = qMax(1, devices / kDevicesPerGroup);
    for (int g = 0; stored && g < groups; ++g)
        stored = storage->privateAction({DataSet::e_write, group(QStringLiteral("group %1").arg(g))}) >= 0;
    // Each device is stored together with its tie. The group name is rebuilt from d % groups and
    // must match the name written above.
    for (int d = 0; stored && d < devices; ++d) {
        const QString ip = deviceAddress(10, d);
        stored = storage->privateAction({DataSet::e_write, device(ip)}) >= 0
                 && storage->privateAction({DataSet::e_write,
                                            tie(QStringLiteral("group %1").arg(d % groups), ip)})
                        >= 0;
    }
    // Times are fixed and the build indexes dropped only after every record is written, and both
    // happen before COMMIT, so the committed file carries neither the build indexes nor write-time
    // stamps.
    stored = stored && fixTimes(storage) && dropBuildIndexes(storage)
             && exec(storage, QStringLiteral("COMMIT"));
    LocalStorage::release();
    return stored;
}

QByteArray BenchDataSet::writeBatch(int items)
{
    DataSetItemList batch;
    // Each item is a write of a fresh group named "written <i>"; zero items give an empty list.
    for (int i = 0; i < items; ++i)
        batch.append({DataSet::e_write, group(QStringLiteral("written %1").arg(i))});
    QByteArray xml;
    dataObjListToDataObjXML(batch, nullptr, xml);
    return xml;
}

QByteArray BenchDataSet::deviceList(int devices)
{
    DataObjList records;
    const int groups = qMax(1, devices / kDevicesPerGroup);
    for (int g = 0; g < groups; ++g)
        records.append(group(QStringLiteral("imported %1").arg(g)));
    for (int d = 0; d < devices; ++d) {
        // Addresses start at 172 and group names at "imported", so they differ from the stored
        // data set, which uses 10 and "group".
        const QString ip = deviceAddress(172, d);
        records.append(device(ip));
        records.append(tie(QStringLiteral("imported %1").arg(d % groups), ip));
    }
    QByteArray xml;
    dataObjListToDevListXML(records, xml);
    return xml;
}

// Three statements, one per line and each ending in a semicolon: groups and devices joined with
// their authority rows of the matching data type, then the ownership rows. A reader prepares them
// one after another.
QString BenchDataSet::sharedRowsQuery()
{
    // The owner is a fixed name without quotes.
    return QStringLiteral(
               "SELECT * FROM PyloGroup g JOIN PyloDataAuthority a ON a.data_DN = g.DN "
               "AND a.data_type = 1 WHERE g.owner = '%1';\n"
               "SELECT * FROM PyloDevice d JOIN PyloDataAuthority a ON a.data_DN = d.DN "
               "AND a.data_type = 2 WHERE d.owner = '%1';\n"
               "SELECT * FROM PyloOwnership o WHERE o.owner = '%1';\n")
        .arg(owner());
}

#include "BenchDataSet.h"

#include "common/ConfigHandler.h"
#include "model/DataSetXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"

#include <QSettings>
#include <QSharedPointer>
#include <QSqlQuery>

namespace {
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

pDataObj tie(const QString &groupName, const QString &ip)
{
    auto record = QSharedPointer<Ownership>::create();
    record->setValue(Ownership::e_owner_tag, groupName);
    record->setValue(Ownership::e_member_tag, ip);
    record->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    record->setValue(Ownership::e_owner, owner());
    return record;
}

bool pointListenerAt(int port)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
    ini->setValue(QStringLiteral("listener/port"), QString::number(port));
    return ConfigHandler::syncSettings(*ini);
}

bool exec(LocalStorage *storage, const QString &statement)
{
    QSqlQuery query(storage->connection());
    return query.exec(statement);
}
}

bool BenchDataSet::create(const QString &programFolder, int port, int devices)
{
    ConfigHandler::setProgramFolder(programFolder);
    ConfigHandler::setLocalScope(false);
    if (!pointListenerAt(port) || !LocalStorage::setDatabasePath(ConfigHandler::dataDbPath()))
        return false;
    LocalStorage *storage = LocalStorage::instance();
    // A throw-away file: no need to wait for the disk at every record.
    if (!storage->isReady() || !exec(storage, QStringLiteral("PRAGMA synchronous = OFF"))
        || !exec(storage, QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QString::fromLatin1(kUser));
    user->setValue(UserData::e_credential, QString::fromLatin1(kPassword));
    user->setValue(UserData::e_user_class, QStringLiteral("0"));
    user->setValue(UserData::e_login_info, QStringLiteral("Local User"));
    bool stored = storage->privateAction({DataSet::e_write, user}) >= 0;
    const int groups = qMax(1, devices / kDevicesPerGroup);
    for (int g = 0; stored && g < groups; ++g)
        stored = storage->privateAction({DataSet::e_write, group(QStringLiteral("group %1").arg(g))}) >= 0;
    for (int d = 0; stored && d < devices; ++d) {
        const QString ip = QStringLiteral("10.%1.%2.%3").arg(d >> 16).arg((d >> 8) & 255).arg(d & 255);
        stored = storage->privateAction({DataSet::e_write, device(ip)}) >= 0
                 && storage->privateAction({DataSet::e_write,
                                            tie(QStringLiteral("group %1").arg(d % groups), ip)})
                        >= 0;
    }
    stored = stored && exec(storage, QStringLiteral("COMMIT"));
    LocalStorage::release();
    return stored;
}

QByteArray BenchDataSet::writeBatch(int items)
{
    DataSetItemList batch;
    for (int i = 0; i < items; ++i)
        batch.append({DataSet::e_write, group(QStringLiteral("written %1").arg(i))});
    QByteArray xml;
    dataObjListToDataObjXML(batch, nullptr, xml);
    return xml;
}

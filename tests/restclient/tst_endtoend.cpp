#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/DataFilter.h"
#include "model/DataSetXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/SystemInfo.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "restclient/CurlReqManager.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/DiffDataPollHandler.h"
#include "restclient/LoginInfoHandler.h"
#include "restclient/ManageHandler.h"
#include "restclient/RESTfulAccessCtx.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <memory>

using AccessCtx = DataStorageAccess::AccessCtx;

// The DataStorage client against the real PyloDBService, run in the
// foreground on a throw-away public folder. The service is started once for
// the whole program (it pauses two seconds at start); the tests run in
// order and build on what the earlier ones wrote.
namespace {
// A reset session lives this long without a request.
constexpr int kSessionExpiry = 1500;
constexpr int kKeepAlive = 200;
// The service's request size limit (values up to 16000 would be scaled).
constexpr int kMaxReqSize = 24000;
constexpr int kWait = 15000;

const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1ef&pw");
const QString kGuest = QStringLiteral("visitor");
const QString kGuestPassword = QStringLiteral("v151t");
// An administrator whose data-access policy keeps its data to itself.
const QString kKeeper = QStringLiteral("keeper");
const QString kKeeperPassword = QStringLiteral("k33p");
// A name and password with characters that a URL query or a header must
// carry encoded.
const QString kOddUser = QStringLiteral("Zo\u00eb & co+1#x=y%2");
const QString kOddPassword = QStringLiteral("p&ss+w#rd \u00e9:x");

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

pDataObj makeUser(const QString &name, const QString &password, int userClass,
                  const QString &policy = QString())
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_credential, password);
    user->setValue(UserData::e_user_class, QString::number(userClass));
    if (!policy.isEmpty()) {
        UserProfileParam profile;
        profile.setValue(UserProfileParam::e_DataAccessPolicy, policy);
        user->setValue(UserData::e_profile, profile.toString(true));
    }
    return user;
}

// Records of the shared name space may name any owner; the service stores
// them as the private user's.
pDataObj makeGroup(const QString &name, const QString &owner = QString())
{
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, name);
    group->setValue(GroupData::e_owner, owner);
    group->setValue(GroupData::e_DN, QStringLiteral("NULL"));
    return group;
}

pDataObj makeDevice(const QString &ip, const QString &owner = QString())
{
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, ip);
    device->setValue(DeviceData::e_owner, owner);
    device->setValue(DeviceData::e_device_name, QStringLiteral("panel ") + ip);
    device->setValue(DeviceData::e_DN, QStringLiteral("NULL"));
    device->setValue(DeviceData::e_description, QString(200, QLatin1Char('d')));
    return device;
}

pDataObj makeOwnership(const QString &group, const QString &deviceIp, const QString &owner)
{
    auto tie = QSharedPointer<Ownership>::create();
    tie->setValue(Ownership::e_owner, owner);
    tie->setValue(Ownership::e_owner_tag, group);
    tie->setValue(Ownership::e_member_tag, deviceIp);
    return tie;
}

QStringList namesOf(const DataObjList &records, int key, const QString &type)
{
    QStringList names;
    for (const pDataObj &record : records) {
        if (record->typeName() == type)
            names.append(record->value(key));
    }
    return names;
}

// One client session: a remote storage access and what its context reports.
class Session
{
public:
    explicit Session(const QString &host)
        : m_access(host)
    {
        AccessCtx *ctx = m_access.accessCtx();
        ctx->setResultCallback({&Session::onResult, this});
        ctx->setDataWrittenCallback({&Session::onWritten, this});
    }

    RemoteStorageAccess &access() { return m_access; }
    AccessCtx *ctx() { return m_access.accessCtx(); }
    QString token() const
    {
        const QSharedPointer<UserData> user = m_access.accessCtx()->session();
        return user ? user->value(UserData::e_extension1) : QString();
    }
    QString credential() const
    {
        const QSharedPointer<UserData> user = m_access.accessCtx()->session();
        return user ? user->value(UserData::e_credential) : QString();
    }

    // Runs what is queued and waits for `reads` more read (or login) answers;
    // false when they did not come.
    bool run(int reads)
    {
        const int expected = int(m_reads.size()) + reads;
        ctx()->execute(0);
        return QTest::qWaitFor([&] { return m_reads.size() >= expected; }, kWait);
    }

    // The login's error code; 1 when it did not answer.
    int login(const QString &name, const QString &password)
    {
        if (m_access.authenticate(name, password) != 0 || !run(1))
            return 1;
        return m_reads.last().second;
    }

    // One read: its error code (1 when it did not answer) and its records.
    int read(int status, DataObjList *records = nullptr)
    {
        if (status != 0 || !run(1))
            return 1;
        if (records && m_reads.last().second == 0)
            ctx()->takeResult(*records);
        return m_reads.last().second;
    }

    // Writes the batch and waits until every item was answered; the codes
    // in item order of the answers, empty when they did not all come.
    QList<int> write(const DataSetItemList &items)
    {
        return runWrites(m_access.writeDataSet(items), items.size());
    }

    // Runs the writes queued with `status` and waits for `items` answers.
    QList<int> runWrites(int status, qsizetype items)
    {
        m_written.clear();
        m_codes.clear();
        if (status != 0)
            return {};
        ctx()->execute(0);
        if (!QTest::qWaitFor([&] { return writtenCount() >= items; }, kWait))
            return {};
        QList<int> codes;
        for (const QList<int> &answer : std::as_const(m_codes))
            codes += answer;
        return codes;
    }

    const QList<QPair<int, int>> &reads() const { return m_reads; }
    const QList<QList<int>> &codes() const { return m_codes; }
    // The item lists of the write answers, one per request.
    const QList<DataSetItemList> &written() const { return m_written; }

private:
    qsizetype writtenCount() const
    {
        qsizetype n = 0;
        for (const DataSetItemList &items : m_written)
            n += items.size();
        return n;
    }

    static void onResult(void *self, const DataGetRequest &request, int error)
    {
        static_cast<Session *>(self)->m_reads.append({request.opt, error});
    }
    static void onWritten(void *self, const DataSetItemList &items, const QList<int> &codes)
    {
        static_cast<Session *>(self)->m_written.append(items);
        static_cast<Session *>(self)->m_codes.append(codes);
    }

    RemoteStorageAccess m_access;
    QList<QPair<int, int>> m_reads;
    QList<DataSetItemList> m_written;
    QList<QList<int>> m_codes;
};

// What a keep-alive handle reports.
struct PollReports
{
    QList<QPair<int, int>> list;  // kind, error

    static void onResult(void *self, DiffDataPollHandler *, int kind, int error)
    {
        static_cast<PollReports *>(self)->list.append({kind, error});
    }
    bool waitFor(int kind, int error)
    {
        const int from = int(list.size());
        return QTest::qWaitFor([&] { return list.indexOf(qMakePair(kind, error), from) >= 0; }, kWait);
    }
};

bool allAtLeast(const QList<int> &codes, int lowest)
{
    return std::all_of(codes.cbegin(), codes.cend(), [lowest](int code) { return code >= lowest; });
}
}

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void loginInfo();
    void powerUserCreatedAsPrivateUser();
    void userBatchAboveChunkSize();
    void logins_data();
    void logins();
    void reads();
    void powerUserDeletesUsers();
    void userBasedData();
    void writesAboveSizeLimit();
    void checkedGroupThatExistsGivesUpTheRest();
    void secondRequestOfSameCodeIsRefused();
    void keepAliveDirtyStateAndFetch();
    void dirtySessionWritesAfterFetch();
    void expiredSession();

private:
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    std::unique_ptr<Session> loggedIn(const QString &name, const QString &password);

    std::unique_ptr<TempEnvironment> m_env;
    TestCertificate m_certificate;
    ChildProcess m_service;
    QList<pDataObj> m_sharedDevices;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_certificate.generate(m_env->root()));

    // The public scope as the program's first run makes it, then moved to a
    // free port, the throw-away certificate, a short session lifetime and a
    // small request size limit. The client reads the same ini.
    ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
    ConfigHandler::setLocalScope(false);
    const quint16 port = ChildProcess::freePort();
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/host"), host());
    ini->setValue(QStringLiteral("listener/port"), QString::number(port));
    ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
    ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
    ini->setValue(QStringLiteral("listener/maxRequestSize"), QString::number(kMaxReqSize));
    ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(port));
    ini->setValue(QStringLiteral("Daemon/DaemonClientSessionExpireInterval"), QString::number(kSessionExpiry));
    QVERIFY(ConfigHandler::syncSettings(*ini));
    QCOMPARE(DataStorageCommand::servicePort(), int(port));

    QVERIFY(m_service.start(programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY2(m_service.waitForPort(port, 30000), m_service.output().constData());
    CurlReqManager::setCaFile(m_certificate.certFile());
}

// The service's side of a failed test.
void TestEndToEnd::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning("%s", m_service.output().right(8000).constData());
}

void TestEndToEnd::cleanupTestCase()
{
    CurlReqManager::shutdown();
    QCOMPARE(m_service.stop(), 0);
    QVERIFY(m_service.output().contains("main exit 0"));
}

std::unique_ptr<Session> TestEndToEnd::loggedIn(const QString &name, const QString &password)
{
    auto session = std::make_unique<Session>(host());
    return session->login(name, password) == 0 ? std::move(session) : nullptr;
}

// The service answers Manage and tells its limits and role map before login.
void TestEndToEnd::loginInfo()
{
    ManageHandler manage;
    manage.setHost(host());
    int manageError = 1;
    manage.setResultCallback({[](void *out, int error) { *static_cast<int *>(out) = error; }, &manageError});
    manage.requestManage();
    QVERIFY(QTest::qWaitFor([&] { return manageError != 1; }, kWait));
    QCOMPARE(manageError, 0);

    LoginInfoHandler handler;
    handler.setHost(host());
    int error = 1;
    handler.setResultCallback({[](void *out, int e) { *static_cast<int *>(out) = e; }, &error});
    handler.requestLoginInfo();
    QVERIFY(QTest::qWaitFor([&] { return error != 1; }, kWait));
    QCOMPARE(error, 0);
    ServerLoginInfo info;
    QVERIFY(handler.loginInfo(&info));
    QVERIFY(LoginInfoHandler::cachedLoginInfo(&info));
    const SystemInfo system(info.serverInfo);
    QCOMPARE(system.value(SystemInfo::e_MaxReqSize), QString::number(kMaxReqSize));
    QCOMPARE(system.value(SystemInfo::e_DataEncoding), QStringLiteral("gzip"));
    QVERIFY(!info.enableAdCert);
    // The default role map: base64 items, the power user holding every right.
    QStringList roles;
    for (const QString &item : info.roleMap.split(QLatin1Char('&')))
        roles.append(QString::fromUtf8(QByteArray::fromBase64(item.toLatin1())));
    QVERIFY2(roles.contains(QStringLiteral("Class99Map=DataCtrlR:1,DataCtrlW:1,DevCtrlR:1,DevCtrlW:1")),
             qPrintable(roles.join(QLatin1Char(' '))));
}

// Before anybody else exists the private user logs in (with the system
// token) and creates the power user.
void TestEndToEnd::powerUserCreatedAsPrivateUser()
{
    Session system(host());
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    QVERIFY(system.token().startsWith(QStringLiteral("sp_")));

    system.ctx()->setFilter(DataFilter{DataFilter::e_userClass, DataFilter::e_include, {QStringLiteral("99")}});
    DataObjList found;
    QCOMPARE(system.read(system.access().readAllUsers(), &found), int(StorageStatus::NotFound));

    const pDataObj power = makeUser(kPowerUser, kPowerPassword, 99);
    QCOMPARE(system.access().createUser(*UserData::castDataObj(power)), 0);
    system.ctx()->execute(0);
    QVERIFY(QTest::qWaitFor([&] { return !system.written().isEmpty(); }, kWait));
    QCOMPARE(system.written().first().size(), 1);
    QVERIFY(allAtLeast(system.codes().first(), 0));
    QCOMPARE(system.written().first().first().data->value(UserData::e_user_name), kPowerUser);

    QCOMPARE(system.read(system.access().readAllUsers(), &found), 0);
    QCOMPARE(namesOf(found, UserData::e_user_name, QStringLiteral("User")), QStringList{kPowerUser});
    // A second power user of the same name is refused.
    QCOMPARE(system.access().createUser(*UserData::castDataObj(power)), 0);
    system.ctx()->execute(0);
    QVERIFY(QTest::qWaitFor([&] { return system.written().size() == 2; }, kWait));
    QCOMPARE(system.codes().last(), QList<int>{int(StorageStatus::Exists)});
}

// 40 users in one batch go out in chunks, each behind its own batch
// descriptor sized to it; every user is stored.
void TestEndToEnd::userBatchAboveChunkSize()
{
    const std::unique_ptr<Session> system = loggedIn(privateUser(), SystemSettings::privateUserPassword());
    QVERIFY(system);
    DataSetItemList users{{DataSet::e_write, makeUser(kGuest, kGuestPassword, 2)},
                          {DataSet::e_write, makeUser(kKeeper, kKeeperPassword, 0, QStringLiteral("Priv"))},
                          {DataSet::e_write, makeUser(kOddUser, kOddPassword, 1)}};
    for (int i = 0; i < 37; ++i)
        users.append({DataSet::e_write, makeUser(QStringLiteral("member%1").arg(i), QStringLiteral("pw"), 1)});
    const QList<int> codes = system->write(users);
    QCOMPARE(codes.size(), users.size());
    QVERIFY2(allAtLeast(codes, 0), qPrintable(QDebug::toString(codes)));
    QVERIFY(system->written().size() >= 2);
    for (const DataSetItemList &answer : system->written()) {
        for (const DataSetItem &item : answer)
            QCOMPARE(item.data->typeName(), QStringLiteral("User"));
    }

    DataObjList all;
    QCOMPARE(system->read(system->access().readAllUsers(), &all), 0);
    const QStringList names = namesOf(all, UserData::e_user_name, QStringLiteral("User"));
    for (const DataSetItem &item : users)
        QVERIFY2(names.contains(item.data->value(UserData::e_user_name)), qPrintable(item.data->value(0)));
}

void TestEndToEnd::logins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("tokenPrefix");
    QTest::newRow("power user") << kPowerUser << kPowerPassword << 0 << "sp_";
    QTest::newRow("guest") << kGuest << kGuestPassword << 0 << "pub_";
    QTest::newRow("private policy") << kKeeper << kKeeperPassword << 0 << "priv_";
    QTest::newRow("odd characters") << kOddUser << kOddPassword << 0 << "pub_";
    QTest::newRow("wrong password") << kGuest << "nope" << int(StorageStatus::Unauthorized) << QString();
    QTest::newRow("unknown user") << "nobody" << "pw" << int(StorageStatus::Unauthorized) << QString();
}

void TestEndToEnd::logins()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, error);
    QFETCH(QString, tokenPrefix);
    Session session(host());
    QCOMPARE(session.login(name, password), error);
    if (error != 0) {
        QVERIFY(!session.ctx()->session());
        return;
    }
    const QSharedPointer<UserData> user = session.ctx()->session();
    QVERIFY(user);
    QCOMPARE(user->value(UserData::e_user_name), name);
    QVERIFY2(session.token().startsWith(tokenPrefix), qPrintable(session.token()));
    QVERIFY(!user->value(UserData::e_last_login).isEmpty());
}

// The power user reads every user; a guest reads itself but not the list.
void TestEndToEnd::reads()
{
    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    DataObjList users;
    QCOMPARE(power->read(power->access().readAllUsers(), &users), 0);
    const QStringList names = namesOf(users, UserData::e_user_name, QStringLiteral("User"));
    QVERIFY(names.contains(kGuest) && names.contains(kKeeper) && names.contains(kPowerUser));
    QVERIFY(names.size() >= 42);

    // Compressed answers, and a name that only arrives when encoded.
    QVERIFY(power->access().setDataEncoding(QStringLiteral("gzip")));
    DataObjList odd;
    QCOMPARE(power->read(power->access().readUser(kOddUser), &odd), 0);
    QCOMPARE(namesOf(odd, UserData::e_user_name, QStringLiteral("User")), QStringList{kOddUser});
    QCOMPARE(power->read(power->access().readAllUsers(), &users), 0);
    QCOMPARE(namesOf(users, UserData::e_user_name, QStringLiteral("User")), names);

    const std::unique_ptr<Session> guest = loggedIn(kGuest, kGuestPassword);
    QVERIFY(guest);
    DataObjList own;
    QCOMPARE(guest->read(guest->access().readUser(kGuest), &own), 0);
    QCOMPARE(namesOf(own, UserData::e_user_name, QStringLiteral("User")), QStringList{kGuest});
    // Someone else's record goes to the power user only.
    QCOMPARE(guest->read(guest->access().readAllUsers()), int(StorageStatus::Forbidden));

    // Its "pub_" token reads the shared data, not a name space of its own.
    QCOMPARE(guest->read(guest->access().readAllData()), int(StorageStatus::Unauthorized));
    guest->ctx()->setUserBased(false);
    DataObjList shared;
    QCOMPARE(guest->read(guest->access().readAllData(), &shared), 0);
}

// The power user's delete batch goes to UserData behind a descriptor; the
// users are gone afterwards and the guest may not do the same.
void TestEndToEnd::powerUserDeletesUsers()
{
    const QStringList doomed{QStringLiteral("member0"), QStringLiteral("member1"), QStringLiteral("member2")};
    const std::unique_ptr<Session> guest = loggedIn(kGuest, kGuestPassword);
    QVERIFY(guest);
    QCOMPARE(guest->runWrites(guest->access().deleteUsers(doomed), doomed.size()),
             QList<int>(doomed.size(), int(StorageStatus::Forbidden)));

    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    const QList<int> codes = power->runWrites(power->access().deleteUsers(doomed), doomed.size());
    QCOMPARE(codes, QList<int>(doomed.size(), 0));
    QCOMPARE(power->written().size(), 1);
    DataObjList users;
    QCOMPARE(power->read(power->access().readAllUsers(), &users), 0);
    const QStringList names = namesOf(users, UserData::e_user_name, QStringLiteral("User"));
    for (const QString &name : doomed)
        QVERIFY(!names.contains(name));
    QVERIFY(names.contains(QStringLiteral("member3")));
}

// A private-policy user writes into its own name space (AccessData/
// UserBased) and reads it back; the shared data does not show it.
void TestEndToEnd::userBasedData()
{
    const std::unique_ptr<Session> keeper = loggedIn(kKeeper, kKeeperPassword);
    QVERIFY(keeper);
    QVERIFY(keeper->ctx()->userBased());
    // Compressed bodies both ways.
    QVERIFY(keeper->access().setDataEncoding(QStringLiteral("gzip")));
    const pDataObj group = makeGroup(QStringLiteral("keeper-room"), kKeeper);
    const pDataObj device = makeDevice(QStringLiteral("10.9.0.1"), kKeeper);
    const QList<int> codes = keeper->write({{DataSet::e_write, group}, {DataSet::e_write, device}});
    QCOMPARE(codes, (QList<int>{0, 0}));
    QVERIFY(group->value(GroupData::e_DN) != QLatin1String("NULL"));
    QVERIFY(!group->value(GroupData::e_modified_time).isEmpty());
    QVERIFY(device->value(DeviceData::e_DN) != QLatin1String("NULL"));

    DataObjList own;
    QCOMPARE(keeper->read(keeper->access().readAllData(), &own), 0);
    QVERIFY(namesOf(own, GroupData::e_group_name, QStringLiteral("Group")).contains("keeper-room"));
    QVERIFY(namesOf(own, DeviceData::e_DN, QStringLiteral("Device")).contains(device->value(DeviceData::e_DN)));

    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    power->ctx()->setUserBased(false);
    DataObjList shared;
    QCOMPARE(power->read(power->access().readAllData(), &shared), 0);
    QVERIFY(!namesOf(shared, GroupData::e_group_name, QStringLiteral("Group")).contains("keeper-room"));
}

// A shared-data batch far above the service's request size limit: the
// client splits it so that the service takes every request, and the DNs
// and times the service gave go back into the caller's records.
void TestEndToEnd::writesAboveSizeLimit()
{
    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    power->ctx()->setUserBased(false);
    ServerLoginInfo info;
    QVERIFY(LoginInfoHandler::cachedLoginInfo(&info));

    const pDataObj lobby = makeGroup(QStringLiteral("lobby"));
    DataSetItemList items{{DataSet::e_write, lobby}};
    for (int i = 0; i < 150; ++i) {
        const QString ip = QStringLiteral("10.1.%1.%2").arg(i / 100).arg(i % 100 + 1);
        m_sharedDevices.append(makeDevice(ip));
        items.append({DataSet::e_write, m_sharedDevices.last()});
    }
    QByteArray whole;
    QCOMPARE(dataObjListToDataObjXML(items, nullptr, whole), 0);
    QVERIFY(whole.size() > 2 * kMaxReqSize);

    // Sent whole (a limit of 0 bounds nothing), the service refuses it. It
    // answers 413 before the body is read and closes the connection, so the
    // client sees either that answer or a send error, depending on whether
    // the answer arrives before the reset.
    power->access().setMaxReqSize(0);
    for (const int code : power->write(items))
        QVERIFY2(code == StorageStatus::TooLarge || code == StorageStatus::NoStatus,
                 qPrintable(QString::number(code)));
    QCOMPARE(lobby->value(GroupData::e_DN), QStringLiteral("NULL"));

    power->access().setMaxReqSize(SystemInfo(info.serverInfo).value(SystemInfo::e_MaxReqSize).toInt());
    const QList<int> codes = power->write(items);
    QCOMPARE(codes.size(), items.size());
    QVERIFY2(allAtLeast(codes, 0), qPrintable(QDebug::toString(codes)));
    QVERIFY(power->written().size() >= 3);

    QVERIFY(lobby->value(GroupData::e_DN) != QLatin1String("NULL"));
    QStringList dns;
    for (const pDataObj &device : std::as_const(m_sharedDevices)) {
        QVERIFY(device->value(DeviceData::e_DN) != QLatin1String("NULL"));
        QVERIFY(!device->value(DeviceData::e_modified_time).isEmpty());
        QCOMPARE(device->inTransfer.load(), 0);
        dns.append(device->value(DeviceData::e_DN));
    }

    DataObjList shared;
    QCOMPARE(power->read(power->access().readAllData(), &shared), 0);
    const QStringList stored = namesOf(shared, DeviceData::e_DN, QStringLiteral("Device"));
    for (const QString &dn : std::as_const(dns))
        QVERIFY(stored.contains(dn));
}

// A checked group that already exists: the service answers the check with
// -10 and leaves its related items out, and the client gives up the part
// of the batch that did not fit into the first request, without sending it.
void TestEndToEnd::checkedGroupThatExistsGivesUpTheRest()
{
    const std::unique_ptr<Session> keeper = loggedIn(kKeeper, kKeeperPassword);
    QVERIFY(keeper);
    const pDataObj room = makeGroup(QStringLiteral("keeper-room"), kKeeper);
    DataSetItemList items{{DataSet::e_check, room}, {DataSet::e_write, room}};
    for (int i = 0; i < 40; ++i)
        items.append({DataSet::e_write, makeOwnership("keeper-room", QStringLiteral("10.9.1.%1").arg(i + 1), kKeeper)});

    const QList<int> codes = keeper->write(items);
    QCOMPARE(codes.size(), items.size());
    QCOMPARE(keeper->written().size(), 1);
    QCOMPARE(codes.first(), int(StorageStatus::Exists));
    QCOMPARE(codes.count(int(StorageStatus::LeftOutOfBatch)), items.size() - 1);
    for (const DataSetItem &item : items)
        QCOMPARE(item.data->inTransfer.load(), 0);

    DataObjList own;
    QCOMPARE(keeper->read(keeper->access().readAllData(), &own), 0);
    QVERIFY(namesOf(own, Ownership::e_owner_tag, QStringLiteral("Ownership")).isEmpty());
    QCOMPARE(namesOf(own, GroupData::e_group_name, QStringLiteral("Group")).count("keeper-room"), 1);
}

// Two reads of the same command in one execute: the second is not sent
// while the first is in flight.
void TestEndToEnd::secondRequestOfSameCodeIsRefused()
{
    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    QCOMPARE(power->access().readUser(kGuest), 0);
    QCOMPARE(power->access().readAllUsers(), 0);
    QVERIFY(power->run(2));
    const QList<QPair<int, int>> answers = power->reads().mid(1);
    QVERIFY(answers.contains(qMakePair(int(DataGet::RU), 0)));
    QVERIFY(answers.contains(qMakePair(int(DataGet::RUALL), int(StorageStatus::Busy))));
}

// A guest keeps its session alive past the session lifetime by polling;
// another session's write makes it dirty, and the fetch delivers the change.
void TestEndToEnd::keepAliveDirtyStateAndFetch()
{
    const std::unique_ptr<Session> guest = loggedIn(kGuest, kGuestPassword);
    QVERIFY(guest);
    DiffDataPollHandler poll(host());
    poll.setAuthentication(kGuest, guest->credential());
    poll.setToken(guest->token());
    QVERIFY(poll.setEncoding(QStringLiteral("gzip")));
    poll.setMode(1);
    poll.setPollInterval(kKeepAlive);
    PollReports reports;
    poll.setResultCallback({&PollReports::onResult, &reports});
    QElapsedTimer sinceReset;
    sinceReset.start();
    poll.resetDiffData();
    QVERIFY(reports.waitFor(DiffDataPollHandler::ResetDone, 0));
    QVERIFY(poll.isPolling());
    QVERIFY(reports.waitFor(DiffDataPollHandler::StatusPolled, 0));
    QVERIFY(!poll.isDirty());
    QCOMPARE(poll.count(), 0);

    const std::unique_ptr<Session> power = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(power);
    power->ctx()->setUserBased(false);
    const pDataObj news = makeGroup(QStringLiteral("news"));
    QCOMPARE(power->write({{DataSet::e_write, news}}), QList<int>{0});

    QVERIFY(QTest::qWaitFor([&] { return poll.isDirty() && poll.count() > 0; }, kWait));
    poll.getDiffData();
    QVERIFY(reports.waitFor(DiffDataPollHandler::DataFetched, 0));
    QVERIFY(poll.hasData());
    const DataSetItemList changes = poll.takeData();
    QVERIFY(std::any_of(changes.cbegin(), changes.cend(), [&](const DataSetItem &item) {
        return item.data->value(GroupData::e_DN) == news->value(GroupData::e_DN);
    }));
    QVERIFY(QTest::qWaitFor([&] { return !poll.isDirty() && poll.count() == 0; }, kWait));

    // Alive well past its lifetime since the reset, polled all along.
    QVERIFY(QTest::qWaitFor([&] { return sinceReset.elapsed() > 2 * kSessionExpiry; }, kWait));
    QVERIFY(reports.waitFor(DiffDataPollHandler::StatusPolled, 0));
    QVERIFY2(!reports.list.contains(qMakePair(int(DiffDataPollHandler::StatusPolled),
                                              int(StorageStatus::Unauthorized))),
             "the session expired while polled");
    poll.stopPolling();
}

// A session whose view is stale may not write until it has fetched the
// changes of the others.
void TestEndToEnd::dirtySessionWritesAfterFetch()
{
    const std::unique_ptr<Session> stale = loggedIn(kPowerUser, kPowerPassword);
    const std::unique_ptr<Session> other = loggedIn(kPowerUser, kPowerPassword);
    QVERIFY(stale && other);
    stale->ctx()->setUserBased(false);
    other->ctx()->setUserBased(false);
    QCOMPARE(other->write({{DataSet::e_write, makeGroup(QStringLiteral("other-news"))}}), QList<int>{0});

    const pDataObj mine = makeGroup(QStringLiteral("stale-news"));
    QCOMPARE(stale->write({{DataSet::e_write, mine}}), QList<int>{int(StorageStatus::Conflict)});
    QCOMPARE(mine->value(GroupData::e_DN), QStringLiteral("NULL"));

    DiffDataPollHandler fetch(host());
    fetch.setAuthentication(kPowerUser, stale->credential());
    fetch.setToken(stale->token());
    PollReports reports;
    fetch.setResultCallback({&PollReports::onResult, &reports});
    fetch.getDiffData();
    QVERIFY(reports.waitFor(DiffDataPollHandler::DataFetched, 0));
    const DataSetItemList changes = fetch.takeData();
    QVERIFY(std::any_of(changes.cbegin(), changes.cend(), [](const DataSetItem &item) {
        return item.data->value(GroupData::e_group_name) == QLatin1String("other-news");
    }));

    QCOMPARE(stale->write({{DataSet::e_write, mine}}), QList<int>{0});
    QVERIFY(mine->value(GroupData::e_DN) != QLatin1String("NULL"));
}

// A session that is not polled within its lifetime ends: the keep-alive,
// the reset, reads and writes with its token get "unauthorised"; a new
// login works.
void TestEndToEnd::expiredSession()
{
    const std::unique_ptr<Session> keeper = loggedIn(kKeeper, kKeeperPassword);
    QVERIFY(keeper);
    DiffDataPollHandler poll(host());
    poll.setAuthentication(kKeeper, keeper->credential());
    poll.setToken(keeper->token());
    poll.setMode(1);
    // Too slow to keep the session: the second poll finds it gone.
    poll.setPollInterval(2 * kSessionExpiry);
    PollReports reports;
    poll.setResultCallback({&PollReports::onResult, &reports});
    poll.resetDiffData();
    QVERIFY(reports.waitFor(DiffDataPollHandler::ResetDone, 0));
    QVERIFY(reports.waitFor(DiffDataPollHandler::StatusPolled, 0));
    QVERIFY(reports.waitFor(DiffDataPollHandler::StatusPolled, int(StorageStatus::Unauthorized)));
    QVERIFY(!poll.isDirty());
    poll.stopPolling();

    poll.resetDiffData();
    QVERIFY(reports.waitFor(DiffDataPollHandler::ResetDone, int(StorageStatus::Unauthorized)));
    QVERIFY(!poll.isPolling());

    QCOMPARE(keeper->read(keeper->access().readAllData()), int(StorageStatus::Unauthorized));
    const QList<int> codes = keeper->write({{DataSet::e_write, makeGroup(QStringLiteral("late"))}});
    QCOMPARE(codes, QList<int>{int(StorageStatus::Unauthorized)});

    QCOMPARE(keeper->login(kKeeper, kKeeperPassword), 0);
    DataObjList own;
    QCOMPARE(keeper->read(keeper->access().readAllData(), &own), 0);
    QVERIFY(!namesOf(own, GroupData::e_group_name, QStringLiteral("Group")).contains("late"));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"

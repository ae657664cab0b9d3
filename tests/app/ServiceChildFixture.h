#pragma once

#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/ServiceCredentials.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "restclient/LoginInfoHandler.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QtTest>

#include <memory>

// The real PyloDBService for the management program's tests: run in the
// foreground on a free loopback port with a throw-away certificate, over a
// throw-away public folder whose ini puts the program in service mode.
class ServiceChildFixture
{
public:
    static constexpr int kWait = 15000;

    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    static QString host() { return QStringLiteral("127.0.0.1"); }

    // keepAliveMs 0 keeps the ini's keep-alive interval; `settings` are
    // further ini keys ("group/key") as the service reads them at start.
    bool start(int keepAliveMs = 0, const QMap<QString, QString> &settings = {})
    {
        m_env = std::make_unique<TempEnvironment>();
        if (!QFileInfo(programPath()).isExecutable() || !m_env->isValid()
            || !m_certificate.generate(m_env->root()))
            return false;
        ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
        ConfigHandler::setLocalScope(false);
        m_port = ChildProcess::freePort();
        const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
        ini->setValue(QStringLiteral("listener/host"), host());
        ini->setValue(QStringLiteral("listener/port"), QString::number(m_port));
        ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
        ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
        ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("True"));
        ini->setValue(QStringLiteral("Daemon/DaemonHost"), host());
        ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(m_port));
        if (keepAliveMs > 0)
            ini->setValue(QStringLiteral("Daemon/DaemonKeepAliveInterval"), QString::number(keepAliveMs));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini->setValue(it.key(), it.value());
        return ConfigHandler::syncSettings(*ini)
               && m_process.start(programPath(), {QStringLiteral("enable_debug")})
               && m_process.waitForPort(m_port, 30000);
    }

    quint16 port() const { return m_port; }
    ChildProcess &process() { return m_process; }

private:
    std::unique_ptr<TempEnvironment> m_env;
    TestCertificate m_certificate;
    ChildProcess m_process;
    quint16 m_port = 0;
};

// Another client of the service: one storage access that logs in and writes.
class ServiceClient
{
public:
    ServiceClient() : m_access(ServiceChildFixture::host())
    {
        m_access.accessCtx()->setResultCallback({&ServiceClient::onResult, this});
        m_access.accessCtx()->setDataWrittenCallback({&ServiceClient::onWritten, this});
    }

    // The login's status; 1 when it did not answer.
    int login(const QString &name, const QString &password)
    {
        if (!startLogin(name, password))
            return 1;
        return QTest::qWaitFor([&] { return m_result != 1; }, ServiceChildFixture::kWait) ? m_result : 1;
    }
    // Sends a login and returns at once; loginResult() is 1 until it is answered.
    bool startLogin(const QString &name, const QString &password)
    {
        m_result = 1;
        if (m_access.authenticate(name, password) != 0)
            return false;
        m_access.accessCtx()->execute(0);
        return true;
    }
    int loginResult() const { return m_result; }
    QString token() const
    {
        const QSharedPointer<UserData> user = m_access.accessCtx()->session();
        return user ? user->value(UserData::e_extension1) : QString();
    }
    // The per-item codes; fewer when not all were answered. A write the
    // service turns away as busy (another session's write is being
    // applied) is sent again.
    QList<int> write(const DataSetItemList &items, bool shared)
    {
        QList<int> codes;
        // The codes tell how it ended, also when the wait ran out.
        static_cast<void>(QTest::qWaitFor([&] {
            codes = writeOnce(items, shared);
            return !codes.contains(StorageStatus::Busy);
        }, ServiceChildFixture::kWait));
        return codes;
    }

    // Sends one write and returns at once; codes() fills with its answer.
    bool startWrite(const DataSetItemList &items, bool shared)
    {
        m_codes.clear();
        m_access.accessCtx()->setUserBased(!shared);
        if (m_access.writeDataSet(items) != 0)
            return false;
        m_access.accessCtx()->execute(0);
        return true;
    }
    QList<int> codes() const { return m_codes; }
    // One write, sent once; the codes as `write` gives them.
    QList<int> writeOnce(const DataSetItemList &items, bool shared)
    {
        if (!startWrite(items, shared))
            return {};
        static_cast<void>(
            QTest::qWaitFor([&] { return m_codes.size() >= items.size(); }, ServiceChildFixture::kWait));
        return m_codes;
    }

    static pDataObj user(const QString &name, const QString &password, int userClass)
    {
        auto record = QSharedPointer<UserData>::create();
        record->setValue(UserData::e_user_name, name);
        record->setValue(UserData::e_credential, password);
        record->setValue(UserData::e_user_class, QString::number(userClass));
        return record;
    }

private:
    static void onResult(void *self, const DataGetRequest &, int error)
    {
        static_cast<ServiceClient *>(self)->m_result = error;
    }
    static void onWritten(void *self, const DataSetItemList &, const QList<int> &codes)
    {
        static_cast<ServiceClient *>(self)->m_codes += codes;
    }

    RemoteStorageAccess m_access;
    int m_result = 1;
    QList<int> m_codes;
};

// Logs the power user in as the login would and hands the service link the
// credentials, the private user's token and the server description.
inline bool connectServiceLink(const QString &user, const QString &password)
{
    ServiceClient login;
    ServiceClient system;
    if (login.login(user, password) != 0
        || system.login(QString::fromLatin1(LocalStorage::kPrivateUserName),
                        SystemSettings::privateUserPassword())
               != 0)
        return false;
    LoginInfoHandler info;
    info.setHost(ServiceChildFixture::host());
    int error = 1;
    info.setResultCallback({[](void *out, int e) { *static_cast<int *>(out) = e; }, &error});
    info.requestLoginInfo();
    ServerLoginInfo serverInfo;
    if (!QTest::qWaitFor([&] { return error != 1; }, ServiceChildFixture::kWait) || error != 0
        || !info.loginInfo(&serverInfo))
        return false;
    auto loginInfo = QSharedPointer<LoginInfo>::create();
    loginInfo->serverDescription = serverInfo.serverInfo;
    ServiceHandler::instance()->setConnection({user, password, login.token()}, system.token(), loginInfo);
    return true;
}

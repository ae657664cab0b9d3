#pragma once

#include "tests/app/servicelink/QueueTestSupport.h"

#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "model/UserData.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QTemporaryDir>

#include <memory>

// The management program in local mode over a throw-away database, with
// storage-event handler 0 recording into a log. Call start() from
// initTestCase.
struct LocalModeFixture
{
    std::unique_ptr<TempEnvironment> env;
    QTemporaryDir programFolder;

    bool start(QueueTest::Log *log)
    {
        env = std::make_unique<TempEnvironment>();
        if (!env->isValid())
            return false;
        ConfigHandler::setProgramFolder(programFolder.path());
        if (!ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable,
                                                 QStringLiteral("False"))
            || ServiceHandler::isRemoteMode())
            return false;
        QueueTest::registerMainHandler(log);
        return true;
    }

    // Settings for the in-process server: a free loopback port and the
    // certificate; the toolbar's upgrade check goes nowhere. The port, 0
    // when the settings could not be written.
    static quint16 serveOnLoopback(const TestCertificate &certificate)
    {
        ConfigHandler *config = ConfigHandler::instance();
        const quint16 port = ChildProcess::freePort();
        if (!config->setValue(ConfigHandlerKey::port, QString::number(port))
            || !config->setValue(ConfigHandlerKey::sslKeyFile, certificate.keyFile())
            || !config->setValue(ConfigHandlerKey::sslCertFile, certificate.certFile()))
            return 0;
        const auto listener = config->openSettings(ConfigHandlerKey::Listener);
        listener->setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        const auto general = config->openSettings(ConfigHandlerKey::General);
        for (const char *key : {"UpdateServer", "UpdateServerFallback", "StagingUpdateServer",
                                "StagingUpdateServerFallback"})
            general->setValue(QStringLiteral("Upgrade/") + QLatin1String(key), QStringLiteral("https://127.0.0.1:1"));
        return ConfigHandler::syncSettings(*listener) && ConfigHandler::syncSettings(*general) ? port : 0;
    }

    // Creates the power user through the queue, as the login dialog does on
    // a fresh database; true once storage has accepted it.
    static bool createPowerUser(QueueTest::Log *log, const UserCredentialPair &user)
    {
        SequentialStorageAccessHelper helper;
        const StorageAccessHelper::pAsyncResult created = helper.createPowerUser(user.userName, user.credential);
        if (!created || created->status != 0)
            return false;
        const QString name = QStringLiteral("power user");
        created->finishedDelegate.reset(new QueueTest::FinishedRecorder(log, name));
        return log->waitFor(name) && log->find(name)->status == 0;
    }
};

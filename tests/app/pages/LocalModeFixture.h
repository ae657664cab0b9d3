#pragma once

#include "tests/app/QueueTestSupport.h"

#include "app/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "tests/support/TempEnvironment.h"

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
};

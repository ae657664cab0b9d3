#pragma once

#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "storage/LocalStorage.h"
#include "tests/support/TempEnvironment.h"

#include <QSettings>
#include <QtTest>

#include <memory>

// The login dialog's tests in local mode: a fresh public folder whose ini
// turns the service off, and the local database ready. Call from
// initTestCase; the folder lives as long as `env`.
inline void setUpLocalLogin(std::unique_ptr<TempEnvironment> &env)
{
    env = std::make_unique<TempEnvironment>();
    QVERIFY(env->isValid());
    ConfigHandler::setProgramFolder(env->root() + QStringLiteral("/program"));
    ConfigHandler::setLocalScope(false);
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("False"));
    QVERIFY(ConfigHandler::syncSettings(*ini));
    QVERIFY(!ServiceHandler::isRemoteMode());
    QVERIFY2(LocalStorage::instance()->isReady(), qPrintable(LocalStorage::instance()->startError()));
}

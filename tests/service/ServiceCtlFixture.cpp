/*
 * Sets up the tests of pylo-servicectl: a throw-away service account for the whole test case, then
 * for each test a fresh temporary environment whose state folder reaches the tool through
 * PYLO_SERVICECTL_STATE, and after it a kill of any instance still holding the pid file.
 * servicectl runs the tool's test build and returns its exit code, or -1 when it did not finish
 * normally within 30 s.
 */
#include "tests/service/ServiceCtlFixture.h"

#include "common/ConfigHandler.h"
#include "service/ServiceInstanceLock.h"
#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using ServiceTestSupport::testProgram;

// Root runs the service under an account of its own: a throw-away one.
void ServiceCtlFixture::initTestCase()
{
    // curl's global state is set up once, before any test makes a request, and released in
    // cleanupTestCase.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    m_account = ThrowAwayAccount::forServices("PYLO_SERVICECTL_ACCOUNT");
    if (m_account)
        QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
}

void ServiceCtlFixture::cleanupTestCase()
{
    curl_global_cleanup();
    m_account.reset();
}

void ServiceCtlFixture::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account works and finds its program below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    // Set in this process, so every tool run started after it inherits the same state folder.
    qputenv("PYLO_SERVICECTL_STATE", QFile::encodeName(m_stateFolder));
}

void ServiceCtlFixture::cleanup()
{
    // Never leave an instance behind, whatever failed.
    const pid_t pid = servicePid();
    // Only a positive pid is signalled, since kill with 0 or -1 would reach a process group or
    // every process.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    m_env.reset();
}

int ServiceCtlFixture::servicectl(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(testProgram("service_servicectl_testprogram"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitCode();
}

QString ServiceCtlFixture::copyOfIdleProgram(const QString &name)
{
    const QString path = m_env->root() + QLatin1Char('/') + name;
    QFile::copy(testProgram("service_idleprogram"), path);
    return path;
}

pid_t ServiceCtlFixture::servicePid() const
{
    return ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
}

void ServiceCtlFixture::setSystemStartType(const QString &value)
{
    QDir().mkpath(QFileInfo(ConfigHandler::systemScopeIniPath()).path());
    QSettings ini(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Daemon/DaemonStartType"), value);
    ini.sync();
}

#include "common/ConfigHandler.h"
#include "model/ServerInfoParam.h"
#include "server/AccessPolicy.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

// The real PyloDBService with the real server core, in a throw-away public
// folder and system root. Every start costs the program's two-second pause,
// so each test starts it once.
class TestServiceProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void foregroundServesUntilSigterm();
    void foregroundOnTakenPortFails();
    void serviceRunUsesSystemScope();

private:
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    static bool pointListenerAt(const QString &iniPath, quint16 port);
    static bool preparePublicScope(quint16 port);
    static void verifyLoginInfo(quint16 port, const QString &caFile);
};

void TestServiceProgram::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestServiceProgram::cleanupTestCase() { curl_global_cleanup(); }

bool TestServiceProgram::pointListenerAt(const QString &iniPath, quint16 port)
{
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    settings->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("listener/port"), QString::number(port));
    return ConfigHandler::syncSettings(*settings);
}

// The public scope as the program's first run makes it: the template ini
// from the program's folder and a generated key pair; then the port moved
// to a free one.
bool TestServiceProgram::preparePublicScope(quint16 port)
{
    ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
    ConfigHandler::setLocalScope(false);
    const QString iniPath = ConfigHandler::path(false);
    if (iniPath != ConfigHandler::publicFolderPath() + QStringLiteral("/pylo_public.ini"))
        return false;
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(iniPath);
    // The template, not an ini made from nothing.
    if (ini->value(QStringLiteral("Daemon/DaemonPort")).toString() != QStringLiteral("8080"))
        return false;
    return pointListenerAt(iniPath, port);
}

void TestServiceProgram::verifyLoginInfo(quint16 port, const QString &caFile)
{
    HttpsTest::ClientRequest request;
    request.target = "/Quenta/v1/DataStorage/LoginInfo";
    request.headers = {"Authorization: Basic " + QByteArray("user:secret").toBase64()};
    const HttpsTest::ClientReply reply = HttpsTest::Client(caFile).send(port, request);
    QCOMPARE(reply.result, CURLE_OK);
    QCOMPARE(reply.status, 200L);
    const ServerInfoParam info(QString::fromUtf8(reply.body));
    QCOMPARE(info.value(ServerInfoParam::e_RoleMap), defaultAccessPolicy());
}

void TestServiceProgram::foregroundServesUntilSigterm()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));

    ChildProcess service;
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY2(service.waitForPort(port, 30000), service.output().constData());
    verifyLoginInfo(port, env.publicDir() + QStringLiteral("/ssl/my.cert"));
    if (QTest::currentTestFailed())
        return qWarning("%s", service.output().constData());
    QVERIFY(QFileInfo::exists(env.publicDir() + QStringLiteral("/data.db")));

    QCOMPARE(service.stop(), 0);
    QVERIFY(service.output().contains("main exit 0"));
}

void TestServiceProgram::foregroundOnTakenPortFails()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, port));

    ChildProcess service;
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    const int exitCode = service.waitForExit(30000);
    QVERIFY2(exitCode == 1, service.output().constData());
    QVERIFY(service.output().contains("Cannot bind on port " + QByteArray::number(port)));
    QVERIFY(service.output().contains("main exit 1"));
}

// Without a switch the program is the service: system scope below its
// working directory, nothing of the public scope touched, SIGINT stops it.
void TestServiceProgram::serviceRunUsesSystemScope()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const QString workDir = env.root() + QStringLiteral("/work");
    QVERIFY(ConfigHandler::initSysScope(workDir));
    const QString scopeDir = workDir + QStringLiteral("/Pylo/Kestrum_DB_Server");
    const quint16 port = ChildProcess::freePort();
    QVERIFY(pointListenerAt(scopeDir + QStringLiteral("/pylo.ini"), port));

    ChildProcess service;
    service.setWorkingDirectory(workDir);
    QVERIFY(service.start(programPath(), {}));
    QVERIFY2(service.waitForPort(port, 30000), service.output().constData());
    verifyLoginInfo(port, scopeDir + QStringLiteral("/ssl/my.cert"));
    if (QTest::currentTestFailed())
        return qWarning("%s", service.output().constData());
    QVERIFY(QFileInfo::exists(scopeDir + QStringLiteral("/data.db")));
    QVERIFY(QDir(env.publicDir()).isEmpty());

    QCOMPARE(::kill(pid_t(service.pid()), SIGINT), 0);
    QCOMPARE(service.waitForExit(30000), 0);
    QVERIFY(service.output().contains("main exit 0"));
}

QTEST_GUILESS_MAIN(TestServiceProgram)
#include "tst_serviceprogram.moc"

#include "common/ConfigHandler.h"
#include "service/ServiceInstanceLock.h"
#include "tests/controller/ElevationLog.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString controllerBinary = QStringLiteral(PYLO_CONTROLLER_PROGRAM);
const QString programFolder = QFileInfo(controllerBinary).absolutePath();
}

// The real PyloDBServiceController, copied into a folder of its own (one of
// root's, as root) beside the test build of pylo-servicectl (plain back end
// in a temporary folder) and the idle test program as the service program.
class TestControllerBinary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void secondStartWakesTheFirst();
    void showsItsWindowOnX();
    void startsForAnOrdinaryUser();

private:
    QProcessEnvironment _environment() const;
    bool _copy(const QString &from, const QString &name) const;
    void _startFirst(QProcess &first, const QProcessEnvironment &environment);
    int _runSecond();
    int _query() const;

    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_env;
    // The programs' folder: as root one that only root can change, as the
    // controller runs nothing else as root.
    std::unique_ptr<QTemporaryDir> m_programRoot;
    QString m_folder;
    QString m_stateFolder;
};

void TestControllerBinary::initTestCase()
{
    if (::geteuid() != 0)
        return;
    m_account = std::make_unique<ThrowAwayAccount>();
    QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
}

void TestControllerBinary::cleanupTestCase()
{
    m_account.reset();
}

void TestControllerBinary::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // Other accounts find the programs and the service's folders below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    m_folder = m_env->root() + QStringLiteral("/program");
    if (::geteuid() == 0) {
        m_programRoot = std::make_unique<QTemporaryDir>(QStringLiteral("/run/pylo-controller-binary-XXXXXX"));
        QVERIFY2(m_programRoot->isValid(), "no folder of root's in /run");
        m_folder = m_programRoot->path();
        QCOMPARE(::chmod(QFile::encodeName(m_folder).constData(), 0755), 0);
    }
    QVERIFY(QDir().mkpath(m_folder));
    QVERIFY(_copy(controllerBinary, QStringLiteral("PyloDBServiceController")));
    QVERIFY(_copy(QStringLiteral(PYLO_SERVICECTL_TEST), QStringLiteral("pylo-servicectl")));
    QVERIFY(_copy(QStringLiteral(PYLO_IDLE_SERVICE), QStringLiteral("PyloDBService")));
    QVERIFY(_copy(programFolder + QStringLiteral("/PyloDBService.version"), QStringLiteral("PyloDBService.version")));
    QVERIFY(_copy(programFolder + QStringLiteral("/pylo.ini"), QStringLiteral("pylo.ini")));
    // Without root the controller asks pkexec; this one lets every command run.
    QFile pkexec(m_folder + QStringLiteral("/pkexec"));
    QVERIFY(pkexec.open(QIODevice::WriteOnly));
    pkexec.write("#!/bin/sh\nexec \"$@\"\n");
    pkexec.close();
    QVERIFY(pkexec.setPermissions(pkexec.permissions() | QFileDevice::ExeOwner));
    const QString publicIni = m_env->publicDir() + QStringLiteral("/pylo_public.ini");
    QVERIFY(QFile::copy(programFolder + QStringLiteral("/pylo.ini"), publicIni));
    QVERIFY(QFile::setPermissions(publicIni, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QSettings ini(publicIni, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Manual"));
    // No update server is reachable: the check fails at once.
    ini.setValue(QStringLiteral("Upgrade/UpdateServer"), QStringLiteral("https://127.0.0.1:1"));
    ini.setValue(QStringLiteral("Upgrade/UpdateServerFallback"), QStringLiteral("https://127.0.0.1:1"));
}

void TestControllerBinary::cleanup()
{
    const pid_t pid = ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
    if (pid > 0)
        ::kill(pid, SIGKILL);
    m_programRoot.reset();
    m_env.reset();
}

bool TestControllerBinary::_copy(const QString &from, const QString &name) const
{
    return QFile::copy(from, m_folder + QLatin1Char('/') + name);
}

QProcessEnvironment TestControllerBinary::_environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYLO_START_PAUSE_MS"), QStringLiteral("0"));
    // The test follows the controller's start-up through its debug lines.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    environment.insert(QStringLiteral("PYLO_SERVICECTL_STATE"), m_stateFolder);
    if (m_account)
        environment.insert(QStringLiteral("PYLO_SERVICECTL_ACCOUNT"), m_account->name());
    environment.insert(QStringLiteral("PATH"), m_folder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    return environment;
}

// Started once its panel has copied the ini into the system scope, which
// happens after it has become the single instance.
void TestControllerBinary::_startFirst(QProcess &first, const QProcessEnvironment &environment)
{
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(m_folder + QStringLiteral("/PyloDBServiceController"), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ConfigHandler::systemScopeIniPath())
                                 || first.state() == QProcess::NotRunning,
                             20000);
    QCOMPARE(first.state(), QProcess::Running);
}

int TestControllerBinary::_runSecond()
{
    QProcess second;
    second.setProcessEnvironment(_environment());
    second.start(m_folder + QStringLiteral("/PyloDBServiceController"), {});
    if (!second.waitForFinished(20000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

void TestControllerBinary::secondStartWakesTheFirst()
{
    QProcess first;
    _startFirst(first, _environment());
    QCOMPARE(_runSecond(), 0);

    // A first instance that cannot answer: the second gives up after its
    // time-out.
    ::kill(pid_t(first.processId()), SIGSTOP);
    const int stopped = _runSecond();
    ::kill(pid_t(first.processId()), SIGCONT);
    QCOMPARE(stopped, 1);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// One real run on an X server without a compositor: the window appears
// with the controller's title, its whole area painted (no black where a
// compositor would show a shadow), its title strip readable; its picture
// goes into docs/ for README.
void TestControllerBinary::showsItsWindowOnX()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb and xdotool are needed");
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine() || server.state() == QProcess::NotRunning, 20000);
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed());
    QVERIFY2(display.size() > 1, "Xvfb named no display");

    // The picture shows what a fresh install shows: the template's start
    // type, not the one the other runs here choose.
    {
        QSettings shipped(programFolder + QStringLiteral("/pylo.ini"), QSettings::IniFormat);
        QSettings(m_env->publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("Daemon/DaemonStartType"),
                      shipped.value(QStringLiteral("Daemon/DaemonStartType")));
    }
    QProcessEnvironment environment = _environment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess controller;
    _startFirst(controller, environment);

    QProcess search;
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral("timeout"), {QStringLiteral("20"), xdotool, QStringLiteral("search"),
                                             QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("Pylo DB Service Controller")});
    QVERIFY(search.waitForFinished(30000));
    QCOMPARE(search.exitCode(), 0);
    const QByteArray window = search.readAllStandardOutput().split('\n').first().trimmed();

    const QString picture = QStringLiteral(PYLO_DOCS_FOLDER "/controller.png");
    QFile::remove(picture);
    QProcess grab;
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral(PYLO_SCREEN_GRAB), {QString::fromLatin1(window), picture});
    QVERIFY(grab.waitForFinished(20000));
    QCOMPARE(grab.exitCode(), 0);
    const QImage image(picture);
    QCOMPARE(image.width(), 600);
    QVERIFY(image.height() == 420 || image.height() == 520);
    QVERIFY(QFileInfo(picture).size() < 300 * 1024);
    // The corners and edges show the window body, not black.
    for (const QPoint &edge : {QPoint(0, 0), QPoint(599, 0), QPoint(0, image.height() - 1),
                               QPoint(599, image.height() - 1), QPoint(3, image.height() / 2)}) {
        const QColor pixel = image.pixelColor(edge);
        QVERIFY2(pixel.red() + pixel.green() + pixel.blue() > 3 * 0x30, qPrintable(pixel.name()));
    }
    // "Service Controller" in the title strip under the title bar.
    const TextContrast::Reading title = TextContrast::measureInk(image, QRect(20, 72, 150, 22));
    QVERIFY2(title.readable(), qPrintable(title.describe()));

    controller.kill();
    controller.waitForFinished();
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

int TestControllerBinary::_query() const
{
    QProcess query;
    query.setProcessEnvironment(_environment());
    query.start(m_folder + QStringLiteral("/pylo-servicectl"),
                {QStringLiteral("Pylo Kestrum DB Service"), QStringLiteral("-q")});
    return query.waitForFinished(20000) ? query.exitCode() : -1;
}

// The real controller run by an ordinary user on a fresh account, with
// pkexec standing in setuid root: it makes the user's own ini, asks for the
// administrator once, installs the service and looks for an upgrade; at its
// next start the service is there, it asks once again (the copy of the
// settings) and looks for an upgrade again.
void TestControllerBinary::startsForAnOrdinaryUser()
{
    if (::geteuid() != 0)
        QSKIP("Running the controller as an ordinary user with a setuid pkexec stand-in needs root");
    const ThrowAwayAccount user;
    QVERIFY2(user.isValid(), qPrintable(user.errorText()));
    const QByteArray uid = QByteArray::number(user.uid());

    // The stand-in, setuid root and runnable by the user's group only.
    const QString pkexec = m_folder + QStringLiteral("/pkexec");
    QFile::remove(pkexec);
    QVERIFY(QFile::copy(QStringLiteral(PYLO_PKEXEC_STAND_IN), pkexec));
    QCOMPARE(::chown(QFile::encodeName(pkexec).constData(), 0, user.gid()), 0);
    QCOMPARE(::chmod(QFile::encodeName(pkexec).constData(), 04750), 0);
    const QStringList asUser{QStringLiteral("--reuid=") + QString::number(user.uid()),
                             QStringLiteral("--regid=") + QString::number(user.gid()), QStringLiteral("--clear-groups"),
                             QStringLiteral("--")};
    {
        QProcess probe;
        probe.start(QStringLiteral("setpriv"), asUser + QStringList{pkexec, QStringLiteral("/usr/bin/id"), QStringLiteral("-u")});
        QVERIFY(probe.waitForFinished(20000));
        if (probe.readAllStandardOutput().trimmed() != "0")
            QSKIP("A setuid program does not run as root here (a nosuid mount?)");
    }
    const QString elevations = m_env->root() + QStringLiteral("/elevations");
    QFile::remove(elevations);

    // A fresh account: the public folder is the user's and empty; the
    // update server of the shipped template is a listener that counts.
    QVERIFY(QDir(m_env->publicDir()).removeRecursively());
    QVERIFY(QDir().mkpath(m_env->publicDir()));
    QCOMPARE(::chown(QFile::encodeName(m_env->publicDir()).constData(), user.uid(), user.gid()), 0);
    const QString runtime = m_env->root() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), user.uid(), user.gid()), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    {
        // No update server is reachable: the check fails at once.
        QSettings shipped(m_folder + QStringLiteral("/pylo.ini"), QSettings::IniFormat);
        shipped.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Manual"));
        shipped.setValue(QStringLiteral("Upgrade/UpdateServer"), QStringLiteral("https://127.0.0.1:1"));
        shipped.setValue(QStringLiteral("Upgrade/UpdateServerFallback"), QStringLiteral("https://127.0.0.1:1"));
    }

    QProcessEnvironment environment = _environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), m_env->publicDir());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PYLO_PKEXEC_LOG"), elevations);
    for (int start = 1; start <= 2; ++start) {
        QProcess controller;
        controller.setProcessEnvironment(environment);
        controller.setProcessChannelMode(QProcess::MergedChannels);
        controller.start(QStringLiteral("setpriv"), asUser + QStringList{m_folder + QStringLiteral("/PyloDBServiceController")});
        QVERIFY(controller.waitForStarted());
        // The upgrade check follows only a start-up without a failure.
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += controller.readAll()).contains("Configurations::_checkForUpgrade service")
                                     || controller.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(controller.state() == QProcess::Running, output.constData());
        controller.terminate();
        QVERIFY(controller.waitForFinished(10000));
        QCOMPARE(ElevationLog::lines(elevations).size(), start);
        QVERIFY(ElevationLog::lines(elevations).last().contains(QStringLiteral(" -setup ")));
        QCOMPARE(_query(), 1);
    }
    const QFileInfo ini(m_env->publicDir() + QStringLiteral("/pylo_public.ini"));
    QCOMPARE(ini.ownerId(), user.uid());
    QVERIFY(QSettings(ini.filePath(), QSettings::IniFormat).contains(QStringLiteral("System/CredentialSalt")));
    // Copied by root for the service installed at the first start: its
    // account's, never the user's.
    const QFileInfo systemIni(ConfigHandler::systemScopeIniPath());
    QCOMPARE(systemIni.ownerId(), uint(m_account->uid()));
    QCOMPARE(systemIni.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile::remove(pkexec);
}

QTEST_MAIN(TestControllerBinary)
#include "tst_controllerbinary.moc"

#include "tests/controller/ConfigurationsFixture.h"

#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "common/ConfigHandler.h"
#include "service/ServiceInstanceLock.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "tests/controller/ElevationLog.h"
#include "tests/controller/StartUnderWayStandIn.h"
#include "tests/support/TestCertificate.h"
#include "upgrade/CUpgrade.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QtTest>

#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Stands in for pkexec: logs each command line and, when `paused`, holds
// on for the panel's polls, for one before the command (an administrator
// typing a password) and for two after it, so that a poll has seen the
// command's effect while the controller still waits for it; or refuses
// (after those polls when `paused`), as pkexec does when the password is
// refused: every command, or with `refusedOption` only the commands that
// hold that option. A poll lets it on through `gate` (openPollGate); each
// wait for one is bounded. Several options may be joined by "|".
void writeElevationStandIn(const QString &path, const QString &log, const QString &gate, bool refuse,
                           const QByteArray &refusedOption = QByteArray(), bool paused = true)
{
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray poll = "timeout 10 sh -c \"read line < '" + QFile::encodeName(gate) + "'\"\n";
    const QByteArray before = paused ? poll : "";
    const QByteArray after = paused ? poll + poll : "";
    const QByteArray refusal = before + after + "exit 126\n";
    const QByteArray approval = before + "\"$@\"\ncode=$?\n" + after + "exit $code\n";
    script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(log) + "'\n"
                 + (!refuse                   ? approval
                    : refusedOption.isEmpty() ? refusal
                                              : "case \" $* \" in *\" "
                                                    + QByteArray(refusedOption).replace("|", " \"*|*\" ")
                                                    + " \"*)\n"
                                                    + refusal + ";;\nesac\n" + approval));
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Lets on the pkexec stand-in that waits at `gate` for a poll, if one does.
void openPollGate(const QString &gate)
{
    const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, "\n", 1) != 1)
        qWarning("The pkexec stand-in's gate took no line");
    ::close(fd);
}

const QByteArray offeredInstaller = QByteArray("installer ").repeated(2000);
}

QString publicIni(const TempEnvironment &env)
{
    return env.publicDir() + QStringLiteral("/pylo_public.ini");
}

QString mountedServiceMissing()
{
    if (::geteuid() != 0)
        return QStringLiteral("The service runs under an account of its own only when root installs it");
    if (::getpid() != 1)
        return QStringLiteral("The program is mounted over the stand-in only in a mount namespace of the "
                              "test's own, as CTest runs it");
    return QString();
}

// One update server for the whole run: the upgrade client of the process is
// made once, with the settings it finds first.
void ConfigurationsFixture::initTestCase()
{
    TestCertificate certificate;
    QVERIFY(certificate.generate(m_certificateDir.path()));
    QVERIFY(m_updateServer.start(certificate.certFile(), certificate.keyFile()));
    m_updateServer.setResponder([this](const ScriptedHttpsServer::Request &request) {
        ScriptedHttpsServer::Script script;
        if (request.target == versionQuery) {
            script.body = m_serverAnswer;
            script.behaviour = m_serverBehaviour;
        } else if (request.target == "/api/download/md5/7") {
            script.body = QCryptographicHash::hash(offeredInstaller, QCryptographicHash::Md5).toHex();
        } else if (request.target == "/api/download/file/7") {
            script.body = offeredInstaller;
        } else
            script.status = 404;
        return script;
    });
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(certificate.certFile());
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The upgrade client of the process is made once, with the update
    // server and the download folder it finds first: the run's own.
    m_runEnvironment = std::make_unique<TempEnvironment>();
    QVERIFY(m_runEnvironment->isValid());
    {
        QSettings ini(publicIni(*m_runEnvironment), QSettings::IniFormat);
        const QString updateServer = QStringLiteral("https://127.0.0.1:%1").arg(m_updateServer.serverPort());
        ini.setValue(QStringLiteral("Upgrade/UpdateServer"), updateServer);
        ini.setValue(QStringLiteral("Upgrade/UpdateServerFallback"), updateServer);
        ini.setValue(QStringLiteral("Upgrade/StagingUpdateServer"), QStringLiteral("https://127.0.0.1:1"));
        ini.setValue(QStringLiteral("Upgrade/StagingUpdateServerFallback"), QStringLiteral("https://127.0.0.1:1"));
    }
    QVERIFY(CUpgrade::instance());
    m_account = ThrowAwayAccount::forServices("PYLO_SERVICECTL_ACCOUNT");
    if (m_account)
        QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    connect(ServiceControlHelper::instance(), &ServiceControlHelper::polled, this, [this] {
        if (m_env)
            openPollGate(m_pollGate);
    });
    m_controlProgram = servicectl;
    if (::geteuid() != 0)
        return;
    // Root runs only a control program that nobody else can change, in
    // folders only root can write: not below /tmp.
    m_programRoot = std::make_unique<QTemporaryDir>(QStringLiteral("/run/pylo-controller-test-XXXXXX"));
    QVERIFY2(m_programRoot->isValid(), "no folder of root's in /run");
    QCOMPARE(::chmod(QFile::encodeName(m_programRoot->path()).constData(), 0755), 0);
    m_controlProgram = m_programRoot->filePath(QStringLiteral("pylo-servicectl"));
    QVERIFY(QFile::copy(servicectl, m_controlProgram));
    QCOMPARE(::chmod(QFile::encodeName(m_controlProgram).constData(), 0755), 0);
}

void ConfigurationsFixture::cleanupTestCase()
{
    curl_global_cleanup();
    m_programRoot.reset();
    m_account.reset();
    m_runEnvironment.reset();
}

void ConfigurationsFixture::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account works below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    m_env->setVariable("PYLO_SERVICECTL_STATE", QFile::encodeName(m_stateFolder));
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", std::nullopt);
    m_elevationLog = m_env->root() + QStringLiteral("/elevations");
    m_pollGate = m_env->root() + QStringLiteral("/polled");
    m_dialogs = std::make_unique<ScriptedDialogs>();
    ServiceControlHelper *control = ServiceControlHelper::instance();
    control->setControlProgram(m_controlProgram);
    control->setElevationProgram(QString());
    control->setTimeLimit(30000);
    // The shipped template, which a fresh account's public ini is copied
    // from; the tests start with that copy made.
    const QString programFolder = m_env->root() + QStringLiteral("/program");
    QVERIFY(QDir().mkpath(programFolder));
    ConfigHandler::setProgramFolder(programFolder);
    QSettings ini(programFolder + QStringLiteral("/pylo.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("listener/port"), 8765);
    // As a fresh install of the test back end starts the service.
    ini.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Manual"));
    const QString updateServer = QStringLiteral("https://127.0.0.1:%1").arg(m_updateServer.serverPort());
    ini.setValue(QStringLiteral("Upgrade/UpdateServer"), updateServer);
    ini.setValue(QStringLiteral("Upgrade/UpdateServerFallback"), updateServer);
    // Never chosen: the staging server is only for a marker file that the
    // tests do not make.
    ini.setValue(QStringLiteral("Upgrade/StagingUpdateServer"), QStringLiteral("https://127.0.0.1:1"));
    ini.setValue(QStringLiteral("Upgrade/StagingUpdateServerFallback"), QStringLiteral("https://127.0.0.1:1"));
    ini.sync();
    QVERIFY(QFile::copy(ini.fileName(), publicIni(*m_env)));
    m_serverAnswer = serverDeclines;
    m_serverBehaviour = ScriptedHttpsServer::Behaviour::Reply;
}

// Commands that need root go through the pkexec stand-in from now on.
void ConfigurationsFixture::_elevateThroughStandIn(bool refuse, const QByteArray &refusedOption,
                                                bool paused)
{
    const QString standIn =
        m_env->root() + (refuse ? QStringLiteral("/refusing-pkexec") : QStringLiteral("/pkexec"));
    if (!QFileInfo::exists(m_pollGate))
        QCOMPARE(::mkfifo(QFile::encodeName(m_pollGate).constData(), 0600), 0);
    writeElevationStandIn(standIn, m_elevationLog, m_pollGate, refuse, refusedOption, paused);
    ServiceControlHelper::instance()->setElevationProgram(standIn);
}

// Commands that need root go through a pkexec stand-in that logs each and
// asks for the approval until the test makes `gate` (for 15 s at most); it
// then runs the command, or refuses it.
void ConfigurationsFixture::_elevateThroughGate(const QString &gate, bool refuse)
{
    const QString gated = m_env->root() + QStringLiteral("/gated-pkexec");
    QFile script(gated);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_elevationLog) + "'\ni=0\nwhile [ ! -e '"
                 + QFile::encodeName(gate) + "' ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i + 1)); done\n"
                 + (refuse ? "exit 126\n" : "exec \"$@\"\n"));
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ServiceControlHelper::instance()->setElevationProgram(gated);
}

// The view of a state with nothing under way: the label shown, the
// buttons as the state allows, nothing pending.
bool ConfigurationsFixture::_isSettled(QWidget &panel, const QString &state) const
{
    auto *configurations = qobject_cast<Configurations *>(&panel);
    QLabel *status = panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"));
    const bool start = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled();
    const bool stop = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled();
    const bool buttons = state == QLatin1String("Stopped")   ? start && !stop
                         : state == QLatin1String("Running") ? !start && stop
                                                             : !start && !stop;
    return status->text() == state && status->isVisibleTo(&panel)
           && !panel.findChild<QWidget *>(QStringLiteral("lbServiceStatusProgress"))->isVisibleTo(&panel)
           && buttons && !configurations->isUpgradeUnderWay() && !configurations->isCommandUnderWay();
}

// A start under way, shown as during a start of the panel's own: the
// animation, with the notice beside it (of `seconds`, or of any when
// negative), and neither button on.
bool ConfigurationsFixture::_showsStartUnderWay(QWidget &panel, qint64 seconds) const
{
    QLabel *status = panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"));
    const qint64 shown = ServiceStartNotice::find(status->text());
    return panel.findChild<QWidget *>(QStringLiteral("lbServiceStatusProgress"))->isVisibleTo(&panel)
           && status->isVisibleTo(&panel) && shown >= 0 && status->text() == ServiceStartNotice::text(shown)
           && (seconds < 0 || shown == seconds)
           && !panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled()
           && !panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled();
}

// The panel runs the stand-in for a start under way from now on, which runs
// the test build for all else; root runs it only from a folder of root's.
void ConfigurationsFixture::_controlThroughStartUnderWayStandIn()
{
    m_underWay = m_env->root() + QStringLiteral("/under-way");
    m_refused = m_env->root() + QStringLiteral("/refused");
    const QString standIn =
        (m_programRoot ? m_programRoot->path() : m_env->root()) + QStringLiteral("/starting");
    QVERIFY(StartUnderWayStandIn::write(standIn, m_controlProgram, m_underWay, m_refused));
    ServiceControlHelper::instance()->setControlProgram(standIn);
}

// What the service-control program answers, asked directly.
int ConfigurationsFixture::_query(int code) const
{
    QProcess query;
    query.start(servicectl, ServiceControlHelper::instance()->commandArguments(code));
    return query.waitForFinished(20000) ? query.exitCode() : -1;
}

// The options of the commands run through the pkexec stand-in, from the
// from-th on: "-t" for "pylo-servicectl 'Pylo Kestrum DB Service' -t".
QStringList ConfigurationsFixture::_elevatedOptions(int from) const
{
    QStringList options;
    for (const QString &line : ElevationLog::lines(m_elevationLog).mid(from)) {
        const QStringList words = line.split(QLatin1Char(' '));
        const auto option = std::find_if(words.cbegin(), words.cend(), [](const QString &word) {
            return word.startsWith(QLatin1Char('-'));
        });
        options.append(option == words.cend() ? line : *option);
    }
    return options;
}

// The panel's start, which begins once it is built, is over.
bool ConfigurationsFixture::_startedUp(Configurations &panel) const
{
    return QTest::qWaitFor([&panel] { return !panel.isStartingUp(); }, 60000);
}

// pylo-servicectl -s in `terminal` on the service program the panel
// installs (the start probe, mounted over it): a start that lasts until the
// test makes the file the result names (or until it has worked ten minutes
// of CPU time). Empty when the install or the run could not be made.
QString ConfigurationsFixture::_beginLongStart(QProcess &terminal)
{
    _elevateThroughStandIn();
    {
        Configurations installing;
        if (!QTest::qWaitFor([&] { return _isSettled(installing, QStringLiteral("Stopped")); }, 10000))
            return QString();
    }
    const QString readyFile = m_env->root() + QStringLiteral("/ready");
    m_env->setVariable("PYLO_START_PROBE_WORK_MS", QByteArray("600000"));
    m_env->setVariable("PYLO_START_PROBE_READY_FILE", QFile::encodeName(readyFile));
    terminal.start(servicectl, ServiceControlHelper::instance()->commandArguments(ServiceCommand::Start));
    return terminal.waitForStarted() ? readyFile : QString();
}

QLabel *ConfigurationsFixture::_status(QWidget &panel) const
{
    return panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"));
}

// Clicks Apply, which waits for its command, and gives the command lines it
// ran through the pkexec stand-in.
QStringList ConfigurationsFixture::_applyCountingElevations(QWidget &panel) const
{
    const int before = ElevationLog::lines(m_elevationLog).size();
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    return ElevationLog::lines(m_elevationLog).mid(before);
}

// Apply is on; a click runs one -apply through the pkexec stand-in and
// turns it off.
void ConfigurationsFixture::_applyOnce(QWidget &panel) const
{
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QVERIFY(!ok->isEnabled());
}

// The running instance, 0 when none runs.
pid_t ConfigurationsFixture::_servicePid() const
{
    return ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
}

// Runs the application's own loop, which a quit ends, for a minute at the
// most: the loop's exit code, or -1 when the minute ran out.
int ConfigurationsFixture::_execBounded()
{
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    bound.start(60000);
    return QCoreApplication::exec();
}

void ConfigurationsFixture::cleanup()
{
    const pid_t pid = _servicePid();
    if (pid > 0)
        ::kill(pid, SIGKILL);
    m_dialogs.reset();
    ConfigHandler::setProgramFolder(QString());
    m_env.reset();
}

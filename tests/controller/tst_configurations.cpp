#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "controller/ShellExecuteExHelper.h"
#include "controller/UpgradeInstallSteps.h"
#include "controller/mainwindow.h"
#include "app/servicelink/DaemonSettings.h"
#include "common/ConfigHandler.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "storage/LocalStorage.h"
#include "tests/controller/ElevationLog.h"
#include "tests/controller/StartUnderWayStandIn.h"
#include "tests/service/InstalledService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/ThrowAwayAccount.h"
#include "upgrade/CUpgrade.h"

#include "PyloVersion.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextDocument>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTcpServer>
#include <QSslConfiguration>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString servicectl = QStringLiteral(PYLO_SERVICECTL_TEST);

// Counts the debug lines that hold a text while it lives, passing every
// line on to the handler before it.
class DebugLineCounter
{
public:
    explicit DebugLineCounter(const QString &text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&DebugLineCounter::handle);
    }
    ~DebugLineCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(s_text))
            ++s_count;
        s_previous(type, context, message);
    }

    static inline QString s_text;
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

QString publicIni(const TempEnvironment &env)
{
    return env.publicDir() + QStringLiteral("/pylo_public.ini");
}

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

// Stands in for pkexec and for what it runs: fails as the control program
// does, `answer` on its error output (such as that the service is where the
// command would take it), but
// changes nothing; `output`, when given, on its output first.
void writeAnsweringStandIn(const QString &path, const QByteArray &answer, const QByteArray &output = QByteArray())
{
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n" + (output.isEmpty() ? QByteArray() : "echo '" + output + "'\n") + "echo '" + answer
                 + "' >&2\nexit 1\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The HTTP status of the private user's login at the service where the
// management program looks for it (DaemonSettings of the public ini).
long loginWhereTheManagementProgramLooks(const QString &caFile)
{
    const DaemonSettings daemon = DaemonSettings::read(*ConfigHandler::instance());
    if (daemon.host != QLatin1String("127.0.0.1") || daemon.port <= 0)
        return 0;
    HttpsTest::ClientRequest request;
    request.method = "POST";
    request.target = "/Quenta/v1/DataStorage/Login";
    const QByteArray user =
        QByteArray(LocalStorage::kPrivateUserName) + ':' + InstalledService::privatePassword().toLatin1();
    request.headers = {"Authorization: Basic " + user.toBase64(), "Content-Type: application/octet-stream"};
    request.body = "Empty";
    return HttpsTest::Client(caFile).send(quint16(daemon.port), request).status;
}

// Why another service program (the real one, the start probe) cannot be
// mounted over the idle stand-in beside the test and run; empty when it can.
QString mountedServiceMissing()
{
    if (::geteuid() != 0)
        return QStringLiteral("The service runs under an account of its own only when root installs it");
    if (::getpid() != 1)
        return QStringLiteral("The program is mounted over the stand-in only in a mount namespace of the "
                              "test's own, as CTest runs it");
    return QString();
}

// A service program (the real one, the start probe) mounted over the idle
// stand-in beside the test (in the test's own mount namespace) while it
// lives: the controller installs the program from its own folder.
class ServiceProgramMount
{
public:
    explicit ServiceProgramMount(const char *program)
        : m_place(QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/PyloDBService"))),
          m_mounted(::mount(program, m_place.constData(), nullptr, MS_BIND, nullptr) == 0)
    {
    }
    ~ServiceProgramMount()
    {
        if (m_mounted)
            ::umount2(m_place.constData(), MNT_DETACH);
    }
    ServiceProgramMount(const ServiceProgramMount &) = delete;
    ServiceProgramMount &operator=(const ServiceProgramMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString program() const { return QFile::decodeName(m_place); }

private:
    QByteArray m_place;
    bool m_mounted;
};

// A second administrator: a throw-away account with a public scope of its
// own in `publicFolder`, whose root runs come as through pkexec from it.
class OtherAdministrator
{
public:
    OtherAdministrator(const QString &stateFolder, const QString &publicFolder)
        : m_public(publicFolder), m_scope(servicectl, stateFolder, publicFolder)
    {
        m_fromPkexec.insert(QStringLiteral("PKEXEC_UID"), QString::number(m_account.uid()));
    }

    // Makes the public scope, the account's; false when either fails
    // (errorText() names an account that could not be made).
    bool prepare()
    {
        return m_account.isValid() && m_scope.preparePublicScope() && m_account.giveTree(m_public);
    }
    QString errorText() const { return m_account.errorText(); }
    QString name() const { return m_account.name(); }
    const InstalledService &scope() const { return m_scope; }
    // Root's pylo-servicectl `option` on this account's public folder, as
    // pkexec runs it for the account.
    int run(const QString &option, QByteArray *output = nullptr) const
    {
        return m_scope.servicectl({option, m_public}, output, nullptr, m_fromPkexec);
    }

private:
    ThrowAwayAccount m_account;
    QString m_public;
    InstalledService m_scope;
    QProcessEnvironment m_fromPkexec;
};

// What the update server is asked for: the installed service's version
// (from the version file beside it) in the upgrade client's form.
const QByteArray versionQuery = QStringLiteral("/api/application/update/16/v%1.%2.%3?param=LINUX")
                                    .arg(PyloVersion::kMajor)
                                    .arg(PyloVersion::kMinor)
                                    .arg(PyloVersion::kPatch)
                                    .toLatin1();
const QByteArray serverOffer = "{ \"Info_id\" : 7, \"Version\" : \"v2.0.0\", \"AppName\" : "
                               "\"PyloSetup.exe\", \"AppSize\" : 20000 }";
const QByteArray serverDeclines = "{ \"Info_id\" : 0 }";
const QByteArray offeredInstaller = QByteArray("installer ").repeated(2000);
const QByteArray newerHandOver = "{ \"Info_id\" : 666, \"Version\" : \"v99.0.0\", \"AppName\" : "
                                 "\"Other.exe\", \"AppSize\" : 1 }";
}

// The panel on the test build of pylo-servicectl with the plain back end in
// a temporary folder; the service program is the idle test program.
class TestConfigurations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void firstStartOnAFreshAccount_data();
    void firstStartOnAFreshAccount();
    void laterStartOnTheInstalledService_data();
    void laterStartOnTheInstalledService();
    void startStopAndApplyWithElevation();
    void refusedElevationAtStart();
    void refusedElevationAtStartOnARunningService();
    void refusedElevationLater();
    void controlProgramThatRootMayNotRun_data();
    void controlProgramThatRootMayNotRun();
    void disagreeingAnswerIsShown_data();
    void disagreeingAnswerIsShown();
    void startWarningFollowsTheWindow();
    void refusedInstallAdvisesTheInstallStep();
    void failingStart();
    void startFailureAdviceFollowsTheCause_data();
    void startFailureAdviceFollowsTheCause();
    void applyOnATakenPort();
    void portAdviceFollowedWordForWord();
    void startTypeIsReadCaseInsensitively();
    void startTypeThatIsNeitherIsShown_data();
    void startTypeThatIsNeitherIsShown();
    void applyStaysOffUntilSomethingDiffers();
    void startCopiesTheIniIntoTheSystemScope();
    void startKeepsAnExistingSystemScopeDatabase();
    void startWhileTheServiceServes();
    void startUnderWayKeepsThePanelBusy_data();
    void startUnderWayKeepsThePanelBusy();
    void ownStartThatFindsOneUnderWay();
    void startOfAClosedTerminalKeepsThePanelBusy();
    void startFromAnotherAccountKeepsItsSettings();
    void takeoverIsToldAtTheNextPoll();
    void editedPasswordReachesTheInstalledService();
    void failedStartCopyLocksThePanel();
    void applyWhileStoppedWritesBothInis();
    void applyWhileRunningRestartsWithTheNewSettings();
    void applyThatCannotRestartTheService();
    void handOverIsOnlyAHint_data();
    void handOverIsOnlyAHint();
    void handOverWithTheServerUnreached();
    void upgradeWithoutInstallerRestoresTheService_data();
    void upgradeWithoutInstallerRestoresTheService();
    void refusedUpgradeStepRestoresTheService_data();
    void refusedUpgradeStepRestoresTheService();
    void upgradeFromAnotherAccountKeepsItsSettings();
    void installerGoneAtTheInstallClickLeavesTheService();
    void panelSaysWhileTheHandlerTakesTheInstaller();
    void windowFollowsTheDirectorySettings_data();
    void windowFollowsTheDirectorySettings();
    void takeoverAmongOtherAccountsIsNotTold();
    void ownTerminalApplyEndsTheTakeoverNotice();
    void startThatWaitedThenFailedShowsItsBox();
    void startThatOutlastedItsStarterIsStopped();
    void startWaitingForAnotherRunShowsTheWindow();
    void applyStaysOffWhileTheInstallerIsStarted();
    void closingWaitsForTheInstallersStart();
    void upgradeWaitsForAStartUnderWay();
    void offerFollowsTheStartsBoxes();
    void refusedRestartAfterARefusedStepIsOneBox();
    void closingWaitsForTheCommandUnderWay();
    void failedStartTellsWhoseSettingsRun_data();
    void failedStartTellsWhoseSettingsRun();
    void startWhoseRunWasKilledMayGoOn();
    void holdersMarkupShowsAsText();

private:
    QLabel *_status(QWidget &panel) const;
    bool _startedUp(Configurations &panel) const;
    QString _beginLongStart(QProcess &terminal);
    void _elevateThroughStandIn(bool refuse = false,
                                const QByteArray &refusedOption = QByteArray(),
                                bool paused = true);
    QStringList _elevatedOptions(int from) const;
    bool _isSettled(QWidget &panel, const QString &state) const;
    bool _showsStartUnderWay(QWidget &panel, qint64 seconds = -1) const;
    void _controlThroughStartUnderWayStandIn();
    int _query(int code) const;
    QStringList _applyCountingElevations(QWidget &panel) const;
    void _applyOnce(QWidget &panel) const;
    pid_t _servicePid() const;
    QString _holdInstallerAtTheHandler(Configurations &panel);
    void _letTheHandlerFail(const QString &release) const;

    // pylo-servicectl for the panel, in a folder only root can change (as
    // root); the test build itself otherwise.
    std::unique_ptr<QTemporaryDir> m_programRoot;
    QString m_controlProgram;
    QTemporaryDir m_certificateDir;
    ScriptedHttpsServer m_updateServer;
    QByteArray m_serverAnswer;
    ScriptedHttpsServer::Behaviour m_serverBehaviour = ScriptedHttpsServer::Behaviour::Reply;
    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_runEnvironment;
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    QString m_stateFolder;
    QString m_elevationLog;
    // Where the pkexec stand-in waits for the panel's polls.
    QString m_pollGate;
    // The files that make the stand-in for a start under way say there is
    // one (StartUnderWayStandIn).
    QString m_underWay;
    QString m_refused;
};

// One update server for the whole run: the upgrade client of the process is
// made once, with the settings it finds first.
void TestConfigurations::initTestCase()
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

void TestConfigurations::cleanupTestCase()
{
    curl_global_cleanup();
    m_programRoot.reset();
    m_account.reset();
    m_runEnvironment.reset();
}

void TestConfigurations::init()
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
void TestConfigurations::_elevateThroughStandIn(bool refuse, const QByteArray &refusedOption,
                                                bool paused)
{
    const QString standIn =
        m_env->root() + (refuse ? QStringLiteral("/refusing-pkexec") : QStringLiteral("/pkexec"));
    if (!QFileInfo::exists(m_pollGate))
        QCOMPARE(::mkfifo(QFile::encodeName(m_pollGate).constData(), 0600), 0);
    writeElevationStandIn(standIn, m_elevationLog, m_pollGate, refuse, refusedOption, paused);
    ServiceControlHelper::instance()->setElevationProgram(standIn);
}

// The view of a state with nothing under way: the label shown, the
// buttons as the state allows, nothing pending.
bool TestConfigurations::_isSettled(QWidget &panel, const QString &state) const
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
           && buttons && configurations->pendingAction() == UpgradeInstallSteps::None;
}

// A start under way, shown as during a start of the panel's own: the
// animation, with the notice beside it (of `seconds`, or of any when
// negative), and neither button on.
bool TestConfigurations::_showsStartUnderWay(QWidget &panel, qint64 seconds) const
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
void TestConfigurations::_controlThroughStartUnderWayStandIn()
{
    m_underWay = m_env->root() + QStringLiteral("/under-way");
    m_refused = m_env->root() + QStringLiteral("/refused");
    const QString standIn =
        (m_programRoot ? m_programRoot->path() : m_env->root()) + QStringLiteral("/starting");
    QVERIFY(StartUnderWayStandIn::write(standIn, m_controlProgram, m_underWay, m_refused));
    ServiceControlHelper::instance()->setControlProgram(standIn);
}

// What the service-control program answers, asked directly.
int TestConfigurations::_query(int code) const
{
    QProcess query;
    query.start(servicectl, ServiceControlHelper::instance()->commandArguments(code));
    return query.waitForFinished(20000) ? query.exitCode() : -1;
}

// The options of the commands run through the pkexec stand-in, from the
// from-th on: "-t" for "pylo-servicectl 'Pylo Kestrum DB Service' -t".
QStringList TestConfigurations::_elevatedOptions(int from) const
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
bool TestConfigurations::_startedUp(Configurations &panel) const
{
    return QTest::qWaitFor([&panel] { return !panel.isStartingUp(); }, 60000);
}

// pylo-servicectl -s in `terminal` on the service program the panel
// installs (the start probe, mounted over it): a start that lasts until the
// test makes the file the result names (or until it has worked ten minutes
// of CPU time). Empty when the install or the run could not be made.
QString TestConfigurations::_beginLongStart(QProcess &terminal)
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

QLabel *TestConfigurations::_status(QWidget &panel) const
{
    return panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"));
}

// Clicks Apply, which waits for its command, and gives the command lines it
// ran through the pkexec stand-in.
QStringList TestConfigurations::_applyCountingElevations(QWidget &panel) const
{
    const int before = ElevationLog::lines(m_elevationLog).size();
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    return ElevationLog::lines(m_elevationLog).mid(before);
}

// Apply is on; a click runs one -apply through the pkexec stand-in and
// turns it off.
void TestConfigurations::_applyOnce(QWidget &panel) const
{
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QVERIFY(!ok->isEnabled());
}

// The running instance, 0 when none runs.
pid_t TestConfigurations::_servicePid() const
{
    return ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
}

void TestConfigurations::cleanup()
{
    const pid_t pid = _servicePid();
    if (pid > 0)
        ::kill(pid, SIGKILL);
    m_dialogs.reset();
    ConfigHandler::setProgramFolder(QString());
    m_env.reset();
}

void TestConfigurations::firstStartOnAFreshAccount_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::newRow("directly") << false;
    QTest::newRow("through pkexec") << true;
}

// Nothing of this user's yet: no public ini, no key pair. The controller
// makes them as the user, asks for the administrator once, and its panel
// unlocks with the service installed.
void TestConfigurations::firstStartOnAFreshAccount()
{
    QFETCH(bool, elevated);
    QVERIFY(QDir(m_env->publicDir()).removeRecursively());
    if (elevated)
        _elevateThroughStandIn();
    const int requestsBefore = m_updateServer.requests().size();
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), elevated ? 1 : 0);
    if (elevated)
        QVERIFY(ElevationLog::lines(m_elevationLog).first().contains(QStringLiteral("-setup")));
    // The user's own ini, with the secrets the service needs, carried over.
    const QFileInfo ini(publicIni(*m_env));
    QCOMPARE(ini.ownerId(), ::geteuid());
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QCOMPARE(copy.value(QStringLiteral("System/CredentialSalt")).toString(),
             QSettings(ini.filePath(), QSettings::IniFormat).value(QStringLiteral("System/CredentialSalt")).toString());
    QVERIFY(QFile::exists(m_env->publicDir() + QStringLiteral("/ssl/my.key")));
    // The upgrade check ran.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(m_updateServer.requests().size(), requestsBefore + 1);
}

void TestConfigurations::laterStartOnTheInstalledService_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("startTypeChangedOutside");
    QTest::newRow("directly") << false << false;
    QTest::newRow("through pkexec") << true << false;
    QTest::newRow("start type changed outside") << true << true;
}

// Every start after the first: the service is installed already, which is
// no failure; one elevation again (the settings are copied at every start),
// and the upgrade check runs again. A start type that differs from the
// ini's is the service's: taken into the ini and copied by that same
// elevation.
void TestConfigurations::laterStartOnTheInstalledService()
{
    QFETCH(bool, elevated);
    QFETCH(bool, startTypeChangedOutside);
    if (elevated)
        _elevateThroughStandIn();
    {
        // Its question to the update server ends before the next start's.
        QSignalSpy firstChecked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(firstChecked.size(), 1, 15000);
    }
    // Installed with a manual start; the ini now says otherwise.
    if (startTypeChangedOutside)
        QSettings(publicIni(*m_env), QSettings::IniFormat)
            .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Auto"));
    const int requestsBefore = m_updateServer.requests().size();
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), elevated ? 2 : 0);
    QCOMPARE(panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"))->currentIndex(), 0);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
                 .value(QStringLiteral("Daemon/DaemonStartType"))
                 .toString(),
             QStringLiteral("Manual"));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(m_updateServer.requests().size(), requestsBefore + 1);
}

// Each command that needs root holds on behind the pkexec stand-in until
// the panel has polled; state reports that come meanwhile wait for it, and
// every operation ends settled on the state it aimed at.
void TestConfigurations::startStopAndApplyWithElevation()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);

    // Stopped, start type changed: one elevated run copies the ini and
    // installs the service again; it is left stopped.
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    startType->setCurrentIndex(1);
    QVERIFY(ok->isEnabled());
    QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")) && !ok->isEnabled(), 20000);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    const QSettings systemIni(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(systemIni.value(QStringLiteral("Daemon/DaemonStartType")).toString(), QStringLiteral("Auto"));

    // Running, start type changed back: one elevated run again; the service
    // runs again as a new instance.
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const pid_t instance = _servicePid();
    QVERIFY(instance != 0);
    startType->setCurrentIndex(0);
    runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    QVERIFY(_servicePid() != 0 && _servicePid() != instance);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Manual"));
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
                 .value(QStringLiteral("Daemon/DaemonStartType"))
                 .toString(),
             QStringLiteral("Manual"));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The administrator's password is refused at start: a message says so and
// the panel settles, locked, on "Not Installed" with nothing under way but
// Apply, which asks again for what was refused: the set-up of the start.
void TestConfigurations::refusedElevationAtStart()
{
    _elevateThroughStandIn(true);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QVERIFY(_isSettled(panel, QStringLiteral("Not Installed")));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")),
             qPrintable(m_dialogs->boxes().first().text));
    QVERIFY2(m_dialogs->boxes().first().text.endsWith(QStringLiteral("\nPress Apply to try again.")),
             qPrintable(m_dialogs->boxes().first().text));
    QVERIFY(!QFile::exists(ConfigHandler::systemScopeIniPath()));

    _elevateThroughStandIn();
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.first()));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(QFile::exists(ConfigHandler::systemScopeIniPath()));
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The service is installed and running with the user's settings when the
// administrator's password is refused at the next start: the panel shows
// the service as it runs and the settings the public ini holds, and unlocks
// what can be done, which asks again.
void TestConfigurations::refusedElevationAtStartOnARunningService()
{
    QSettings settings(publicIni(*m_env), QSettings::IniFormat);
    settings.setValue(QStringLiteral("listener/port"), 8791);
    settings.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Auto"));
    settings.setValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    settings.sync();
    {
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        first.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Running")), 15000);
    }
    _elevateThroughStandIn(true);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 10000);
    QCOMPARE(panel.findChild<QSpinBox *>(QStringLiteral("sbListeningPort"))->value(), 8791);
    QVERIFY(panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->isChecked());
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    QCOMPARE(startType->currentIndex(), 1);
    QVERIFY(startType->isEnabled());
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("sbListeningPort"))->isEnabled());
    // Apply copies what the refused start did not.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")),
             qPrintable(m_dialogs->boxes().first().text));
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), 1);

    // The stop asks once, and is approved this time.
    _elevateThroughStandIn();
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), 2);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Refused later, for a start and for Apply: each ends in a message naming
// what failed and the panel settled as the service is; Apply stays
// available to copy the settings again.
void TestConfigurations::refusedElevationLater()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    _elevateThroughStandIn(true);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QVERIFY(m_dialogs->boxes().last().text.startsWith(QStringLiteral("The service could not be started: ")));
    QVERIFY(m_dialogs->boxes().last().text.contains(QStringLiteral("Administrator rights were refused")));
    QVERIFY(m_dialogs->boxes().last().text.endsWith(QStringLiteral("Press \u25B6 to try again.")));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));

    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    ok->click();
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QVERIFY(m_dialogs->boxes().last().text.startsWith(QStringLiteral("The settings could not be copied")));
    QVERIFY(m_dialogs->boxes().last().text.endsWith(QStringLiteral("Press Apply to try again.")));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QVERIFY(ok->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// pylo-servicectl beside the controller is not one that only root can
// change: nothing runs as root, neither behind pkexec nor directly, and the
// message says where to install the programs instead of trying again.
void TestConfigurations::controlProgramThatRootMayNotRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<QString>("problem");
    QTest::newRow("the user's program, through pkexec") << "user's program" << true << "must belong to root";
    QTest::newRow("the user's program, run by root") << "user's program" << false << "must belong to root";
    QTest::newRow("in a folder others may write, through pkexec")
        << "writable folder" << true << "must not be writable by group or others";
    QTest::newRow("in the user's folder, run by root") << "user's folder" << false << "must belong to root";
}

void TestConfigurations::controlProgramThatRootMayNotRun()
{
    QFETCH(QString, kind);
    QFETCH(bool, elevated);
    QFETCH(QString, problem);
    if (::geteuid() != 0)
        QSKIP("Only root gives a program or folder to another account");
    const QString folder = m_programRoot->filePath(QStringLiteral("beside"));
    QVERIFY(QDir().mkpath(folder));
    const auto removeFolder = qScopeGuard([&folder] { QDir(folder).removeRecursively(); });
    const QString program = folder + QStringLiteral("/pylo-servicectl");
    QVERIFY(QFile::copy(servicectl, program));
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    const QString given = kind == QLatin1String("user's program") ? program : folder;
    if (kind == QLatin1String("writable folder"))
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    else
        QCOMPARE(::chown(QFile::encodeName(given).constData(), 65534, 65534), 0);
    ServiceControlHelper::instance()->setControlProgram(program);
    if (elevated)
        _elevateThroughStandIn();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral(" service-control program ")) && text.contains(problem)
                 && text.contains(QStringLiteral("it is not run as administrator; nothing was changed."))
                 && text.endsWith(QStringLiteral("\nInstall the programs as root with the install step (cmake "
                                                 "--install <build folder>), which puts them into "
                                                 PYLO_PROGRAM_INSTALL_FOLDER ", and start the controller from "
                                                 "there.")),
             qPrintable(text));
    QVERIFY(ElevationLog::lines(m_elevationLog).isEmpty());
    QVERIFY(!QFile::exists(ConfigHandler::systemScopeIniPath()));
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
    // Apply asks the same program again, and is refused the same way.
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QVERIFY2(m_dialogs->boxes().last().text.endsWith(QStringLiteral(", and start the controller from there.")),
             qPrintable(m_dialogs->boxes().last().text));
    QVERIFY(ElevationLog::lines(m_elevationLog).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
}

// Root's answer says the service already is where ▶ or ■ would take it,
// but a fresh query finds it elsewhere: a box says both, and the panel
// shows the state the query found.
void TestConfigurations::disagreeingAnswerIsShown_data()
{
    QTest::addColumn<bool>("start");
    QTest::newRow("\u25B6, answered already running") << true;
    QTest::newRow("\u25A0, answered not running") << false;
}

void TestConfigurations::disagreeingAnswerIsShown()
{
    QFETCH(bool, start);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    if (!start) {
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    }
    const QByteArray answer = QByteArray("The service \"Pylo Kestrum DB Service\" ")
                              + (start ? "is already running" : "is not running");
    const QString standIn = m_env->root() + QStringLiteral("/answers-done");
    writeAnsweringStandIn(standIn, answer);
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    panel.findChild<QPushButton *>(start ? QStringLiteral("btnServiceStart") : QStringLiteral("btnServiceStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString state = start ? QStringLiteral("Stopped") : QStringLiteral("Running");
    const QString expected = QStringLiteral("%1: %2\nAsked again, the service is %3.\n%4")
                                 .arg(start ? QStringLiteral("The service could not be started")
                                            : QStringLiteral("The service could not be stopped"),
                                      QString::fromLatin1(answer), state,
                                      start ? QStringLiteral("Press \u25B6 to try again.")
                                            : QStringLiteral("Press \u25A0 to try again."));
    QCOMPARE(m_dialogs->boxes().first().text, expected);
    QVERIFY(_isSettled(panel, state));
    QCOMPARE(_query(ServiceCommand::QueryState), start ? 1 : 2);
}

// A warning of the start waits for the controller's window: the box comes
// once the window is on the screen, above it.
void TestConfigurations::startWarningFollowsTheWindow()
{
    _elevateThroughStandIn(true);
    bool windowShown = false;
    m_dialogs->watchBoxes([&windowShown](const ScriptedDialogs::Box &box) {
        windowShown = box.parent && box.parent->window()->isVisible();
    });
    mainwindow window;
    QVERIFY(m_dialogs->boxes().isEmpty());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QVERIFY(windowShown);
    QCOMPARE(m_dialogs->boxes().first().parent->window(), &window);
    QVERIFY(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")));
}

// The service program beside the controller is not root's: the start's
// install is refused, and starting the controller again would not mend
// that; the box says where the programs must be installed.
void TestConfigurations::refusedInstallAdvisesTheInstallStep()
{
    if (::geteuid() != 0)
        QSKIP("Only root gives the program to another account");
    const QByteArray program = QFile::encodeName(ServiceControlHelper::instance()->serviceProgram());
    QCOMPARE(::chown(program.constData(), 65534, 65534), 0);
    const auto giveBack = qScopeGuard([&program] { ::chown(program.constData(), 0, 0); });
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Not Installed")), 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be installed: the program may not be "
                                            "registered: The service program "))
                 && text.contains(QStringLiteral(" must belong to root\n"))
                 && text.endsWith(QStringLiteral("\nInstall the programs as root with the install step (cmake "
                                                 "--install <build folder>), which puts them into "
                                                 PYLO_PROGRAM_INSTALL_FOLDER ", and start the controller from "
                                                 "there.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
}

// The service ends while it starts: a message with the reason, and the
// panel back on "Stopped" with start available.
void TestConfigurations::failingStart()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QVERIFY(!_isSettled(panel, QStringLiteral("Stopped")));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    // The log is root's: its last lines are shown.
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: "))
                 && text.contains(QStringLiteral("ended while starting"))
                 && text.contains(QStringLiteral("\nThe service's last lines:\n"))
                 && text.contains(QStringLiteral("told to fail\n"))
                 && text.endsWith(QStringLiteral("Press \u25B6 to try again.")),
             qPrintable(text));
    // A poll that saw the failing start under way may still be the last
    // word on the panel; the next one settles it.
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// What a failed start advises follows its cause: a start that finds the
// service running only shows it running; a program that is gone, or a port
// that another program holds, is not mended by pressing ▶ again.
void TestConfigurations::startFailureAdviceFollowsTheCause_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("advice");
    QTest::newRow("already running") << "running" << QString() << QString();
    QTest::newRow("program gone") << "program gone" << "start refused, the registered program may not be run: "
                                  << "Install the programs as root with the install step (cmake --install <build "
                                     "folder>), which puts them into " PYLO_PROGRAM_INSTALL_FOLDER ", and start the "
                                     "controller from there.";
    QTest::newRow("port taken") << "port taken" << " is taken by another program"
                                << "End the program that holds the port and press \u25B6, or set another port, the "
                                   "same, as port under [listener] and as DaemonPort under [Daemon] in %1, then start "
                                   "the controller again and press \u25B6.";
    QTest::newRow("anything else") << "fails" << "ended while starting" << "Press \u25B6 to try again.";
}

void TestConfigurations::startFailureAdviceFollowsTheCause()
{
    QFETCH(QString, cause);
    QFETCH(QString, named);
    QFETCH(QString, advice);
    QTcpServer holder;
    if (cause == QLatin1String("port taken")) {
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        QSettings(publicIni(*m_env), QSettings::IniFormat).setValue(QStringLiteral("listener/port"), holder.serverPort());
    }
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString program = ServiceControlHelper::instance()->serviceProgram();
    const QString away = program + QStringLiteral(".away");
    // Back for the tests after this one, whatever fails.
    const auto putBack = qScopeGuard([&] {
        if (QFile::exists(away))
            QFile::rename(away, program);
    });
    if (cause == QLatin1String("running")) {
        // Started elsewhere just before the panel's start runs.
        const QString standIn = m_env->root() + QStringLiteral("/starts-first");
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n'" + QFile::encodeName(servicectl) + "' '" + Configurations::kServiceName.toLatin1()
                     + "' -s\nexec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ServiceControlHelper::instance()->setElevationProgram(standIn);
    } else if (cause == QLatin1String("program gone")) {
        QVERIFY(QFile::rename(program, away));
    } else {
        m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    }
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    if (named.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
        QVERIFY(m_dialogs->boxes().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: ")) && text.contains(named)
                 && text.endsWith(QStringLiteral("\n") + advice.arg(publicIni(*m_env))),
             qPrintable(text));
    // A poll that saw the failing start under way may still be the last
    // word on the panel; the next one settles it.
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// Apply restarts a running service whose port another program took
// meanwhile: the settings are copied, and the advice is about the port.
void TestConfigurations::applyOnATakenPort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4));
    QSettings(publicIni(*m_env), QSettings::IniFormat).setValue(QStringLiteral("listener/port"), holder.serverPort());
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The settings were copied, but the service could not take them: "))
                 && text.contains(QStringLiteral("port %1 is taken by another program").arg(holder.serverPort()))
                 && text.contains(QStringLiteral("the service is installed with start type Manual and stopped."))
                 && text.endsWith(QStringLiteral("\nEnd the program that holds the port and press \u25B6, or set "
                                                 "another port, the same, as port under [listener] and as DaemonPort "
                                                 "under [Daemon] in %1, then start the controller again and press "
                                                 "\u25B6.")
                                      .arg(publicIni(*m_env))),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// The real service, whose port another program holds: the box's advice,
// followed word for word (both keys of the public ini set to another port,
// the controller started again, ▶), brings up a service that the
// management program finds where it looks.
void TestConfigurations::portAdviceFollowedWordForWord()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4));
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/port"), holder.serverPort());
        ini.setValue(QStringLiteral("Daemon/DaemonHost"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Daemon/DaemonPort"), holder.serverPort());
    }
    auto panel = std::make_unique<Configurations>();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Stopped")), 10000);
    panel->findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString advice = m_dialogs->boxes().first().text.section(QLatin1Char('\n'), -1);
    QCOMPARE(advice, QStringLiteral("End the program that holds the port and press \u25B6, or set another port, the "
                                    "same, as port under [listener] and as DaemonPort under [Daemon] in %1, then "
                                    "start the controller again and press \u25B6.")
                         .arg(publicIni(*m_env)));

    // Another port, the same, under both keys of the file named.
    const quint16 port = ChildProcess::freePort();
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/port"), port);
        ini.setValue(QStringLiteral("Daemon/DaemonPort"), port);
    }
    // The controller started again, and ▶.
    panel.reset();
    panel = std::make_unique<Configurations>();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Stopped")), 10000);
    panel->findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Running")), 30000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(loginWhereTheManagementProgramLooks(service.caFile()), 200L);
}

// A start type written by hand in another letter case is the same start
// type for the panel and for the install.
void TestConfigurations::startTypeIsReadCaseInsensitively()
{
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("auto"));
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"))->currentIndex(), 1);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// A start type that is neither Auto nor Manual is shown as an error and
// taken for neither: nothing is selected, nothing is installed with it, and
// Apply waits for a start type to be chosen.
void TestConfigurations::startTypeThatIsNeitherIsShown_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("service installed") << true;
    QTest::newRow("service not installed") << false;
}

void TestConfigurations::startTypeThatIsNeitherIsShown()
{
    QFETCH(bool, installed);
    if (installed) {
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
    }
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Automatic"));
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("DaemonStartType in %1 is \"Automatic\", which is neither Auto nor Manual.\n%2")
                 .arg(publicIni(*m_env),
                      installed ? QStringLiteral("Choose the start type, then press Apply.")
                                : QStringLiteral("Set it to Auto or Manual in that file, then start the "
                                                 "controller again.")));
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    QCOMPARE(startType->currentIndex(), -1);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Automatic"));
    if (!installed) {
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Not Installed")), 10000);
        QCOMPARE(_query(ServiceCommand::QueryState), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QVERIFY(!ok->isEnabled());
    startType->setCurrentIndex(1);
    QVERIFY(ok->isEnabled());
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Auto"));
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Loading the settings fills the page's controls, which report changes;
// Apply stays off until something really differs from the ini.
void TestConfigurations::applyStaysOffUntilSomethingDiffers()
{
    QSettings ini(publicIni(*m_env), QSettings::IniFormat);
    ini.setValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    ini.setValue(QStringLiteral("AdServerUrl"), QStringLiteral("ldaps://directory.example.net"));
    ini.setValue(QStringLiteral("AdServerQueryBase"), QStringLiteral("dc=example,dc=net"));
    ini.sync();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    auto *url = panel.findChild<QLineEdit *>(QStringLiteral("leServerUrl"));
    url->setText(QStringLiteral("ldaps://other.example.net"));
    QVERIFY(ok->isEnabled());
    url->setText(QStringLiteral("ldaps://directory.example.net"));
    QVERIFY(!ok->isEnabled());
}

void TestConfigurations::startCopiesTheIniIntoTheSystemScope()
{
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    // The service was installed at start and is reported as stopped.
    QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestConfigurations::startKeepsAnExistingSystemScopeDatabase()
{
    const QString target = QFileInfo(ConfigHandler::systemScopeIniPath()).absolutePath() + QStringLiteral("/data.db");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("kept"));
}

// The real service runs under pylo-servicectl, installed with the
// controller's own program (the real one mounted over the idle stand-in
// beside the test, in this test's own mount namespace). The controller's
// start copies the settings into the system scope again, and the running
// service's logins keep working.
void TestConfigurations::startWhileTheServiceServes()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QVERIFY2(service.installAndStart(mount.program()), service.output().constData());
    const pid_t instance = service.pid();
    _elevateThroughStandIn();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const QStringList runs = ElevationLog::lines(m_elevationLog);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.first()));
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(service.login(), 200L);
    QCOMPARE(service.pid(), instance);
}

void TestConfigurations::startUnderWayKeepsThePanelBusy_data()
{
    QTest::addColumn<bool>("serves");
    QTest::newRow("the start serves") << true;
    QTest::newRow("the start fails") << false;
}

// Another run starts the service (another administrator's controller, or
// pylo-servicectl -s in a terminal): the poll finds it stopped, with the
// notice of the start under way. The panel shows it busy, with the notice,
// and never invites a start while it lasts; once it is over the panel
// settles on what it left.
void TestConfigurations::startUnderWayKeepsThePanelBusy()
{
    QFETCH(bool, serves);
    _controlThroughStartUnderWayStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *start = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"));
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 7));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 7), 10000);
    // Looked at after every report the panel takes, while the start lasts.
    bool invited = false;
    const auto look = [&] { invited = invited || start->isEnabled(); };
    ServiceControlHelper *control = ServiceControlHelper::instance();
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::stateChanged, looking.get(), look);
    connect(control, &ServiceControlHelper::startUnderWayChanged, looking.get(), look);

    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 8));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 8), 10000);
    if (serves) {
        QProcess run;
        run.start(servicectl, control->commandArguments(ServiceCommand::Start));
        QVERIFY(run.waitForFinished(20000));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(_showsStartUnderWay(panel, 8));
    }
    // The start is over.
    looking.reset();
    QVERIFY(!invited);
    QVERIFY(QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, serves ? QStringLiteral("Running") : QStringLiteral("Stopped")),
                             15000);
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The panel's own start finds another run's under way, begun just before:
// it is no failure, the panel shows that start busy, and settles once it
// is over.
void TestConfigurations::ownStartThatFindsOneUnderWay()
{
    _controlThroughStartUnderWayStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(StartUnderWayStandIn::mark(m_refused, 12));
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 12), 10000);
    // The start's run is over once its launcher is gone, the poll's alone
    // left: it reports the run's end before it goes.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceControlHelper::instance()->findChildren<ShellExecuteExHelper *>().size(), 1,
                              10000);
    QVERIFY(m_dialogs->boxes().isEmpty());

    QVERIFY(QFile::remove(m_refused) && QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
}

// An administrator's pylo-servicectl -s, whose terminal closed while the
// service (the start probe, installed by the panel) works through a long
// start: the start goes on without its run. A panel opened meanwhile shows
// it busy, with the notice, and never invites a start while it lasts; it
// settles on "Running" once the start is over, and its ■ stops the service.
void TestConfigurations::startOfAClosedTerminalKeepsThePanelBusy()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    QProcess terminal;
    const QString readyFile = _beginLongStart(terminal);
    QVERIFY(!readyFile.isEmpty());
    ServiceControlHelper *control = ServiceControlHelper::instance();
    // Published as soon as the service's process runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running")),
                             60000);
    QCOMPARE(::kill(pid_t(terminal.processId()), SIGKILL), 0);
    QVERIFY(terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitStatus(), QProcess::CrashExit);
    // The probe takes the pid file as it begins its start, which the run
    // may have published a moment before.
    QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 30000);
    const pid_t instance = _servicePid();
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    auto *start = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"));
    // Looked at as the panel opens and after every report it takes, while
    // the start lasts.
    bool invited = false;
    const auto look = [&] {
        invited = invited || start->isEnabled() || _status(panel)->text() == QLatin1String("Stopped");
    };
    look();
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::stateChanged, looking.get(), look);
    connect(control, &ServiceControlHelper::startUnderWayChanged, looking.get(), look);
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel), 20000);
    // Still busy at a later report of the same start.
    const qint64 first = ServiceStartNotice::find(_status(panel)->text());
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel) && ServiceStartNotice::find(_status(panel)->text()) > first,
                             20000);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
    QCOMPARE(_servicePid(), instance);

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    looking.reset();
    QVERIFY(!invited);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateRunning);
    QCOMPARE(_servicePid(), instance);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 30000);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
    QVERIFY(!ServiceProcess::isAlive(instance));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The service runs with the settings another account's controller start
// copied: this account's start copies nothing, shows whose settings they
// are, and keeps Apply on, whose copy replaces them.
void TestConfigurations::startFromAnotherAccountKeepsItsSettings()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
    QFile systemIni(ConfigHandler::systemScopeIniPath());
    QVERIFY(systemIni.open(QIODevice::ReadOnly));
    const QByteArray otherSettings = systemIni.readAll();
    systemIni.close();

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QVERIFY(systemIni.open(QIODevice::ReadOnly));
    QCOMPARE(systemIni.readAll(), otherSettings);
    systemIni.close();
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().icon, QMessageBox::Information);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(other.name()));

    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Another account's Apply takes the settings over while this account's
// controller is open: its panel says so at its next poll, once, and turns
// Apply on, whose copy takes them back.
void TestConfigurations::takeoverIsToldAtTheNextPoll()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));

    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    QByteArray output;
    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().icon, QMessageBox::Information);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());
    // Told once: the polls after it say nothing more.
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);

    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// README's way to change a password for the installed service, word for
// word: the public ini edited by hand while the controller is open turns
// Apply on at the next poll; Apply copies it and restarts the real service,
// which takes the new password and refuses the old one. Apply is off again
// until the ini changes again.
void TestConfigurations::editedPasswordReachesTheInstalledService()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QVERIFY2(service.installAndStart(mount.program()), service.output().constData());
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());

    const QString newPassword = QStringLiteral("Ffffffffffffffffffffff6");
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/PrivateUserPassword"), newPassword);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 10000);
    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(service.privateLogin(newPassword).status, 200L, 15000);
    QCOMPARE(service.login(), 401L);
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QVERIFY(!ok->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
    // What was copied is kept as a digest, owner-only, never as the password.
    QFile copied(publicIni(*m_env) + QStringLiteral(".copied"));
    QCOMPARE(copied.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QVERIFY(!copied.readAll().contains(newPassword.toLatin1()));
}

void TestConfigurations::failedStartCopyLocksThePanel()
{
    // A folder in the ini's place makes the copy fail, also for root.
    QVERIFY(QDir().mkpath(ConfigHandler::systemScopeIniPath()));
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    // Apply tries the copy again.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QVERIFY(QFileInfo(ConfigHandler::systemScopeIniPath()).isDir());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.endsWith(QStringLiteral("\nPress Apply to try again.")),
             qPrintable(m_dialogs->boxes().first().text));
}

void TestConfigurations::applyWhileStoppedWritesBothInis()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
    auto *enableAd = panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"));
    QVERIFY(enableAd);
    QSignalSpy sizes(&panel, &Configurations::sig_suggestedSizeChanged);
    enableAd->click();
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(sizes.at(0).at(0).toSize(), QSize(600, 460));
    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::EnableAdCert), QStringLiteral("True"));
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// One elevated run stops the service and starts it again with the new
// settings; the panel settles on "Running" once it is back.
void TestConfigurations::applyWhileRunningRestartsWithTheNewSettings()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const pid_t instance = _servicePid();
    QVERIFY(instance != 0);
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QCOMPARE(ServiceControlHelper::instance()->exec(ServiceCommand::QueryState, true), 2);
    QVERIFY(_servicePid() != 0 && _servicePid() != instance);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The settings are copied but the service ends while it starts again: a
// message with the reason, the panel on "Stopped", nothing left to copy.
void TestConfigurations::applyThatCannotRestartTheService()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QCOMPARE(_applyCountingElevations(panel).size(), 1);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The settings were copied, but the service could not take them: "))
                 && text.contains(QStringLiteral("ended while starting"))
                 && text.endsWith(QStringLiteral("then start the service with \u25B6.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// The management program's hand-over file is read and deleted at start; its
// version only makes the panel ask the update server, whose answer alone
// opens the upgrade dialog (with the server's offer, never the file's).
void TestConfigurations::handOverIsOnlyAHint_data()
{
    QTest::addColumn<QByteArray>("handOver");
    QTest::addColumn<bool>("asLink");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("notConfirmedBox");

    QTest::newRow("newer, server offers") << newerHandOver << false << false << serverOffer << true << false;
    QTest::newRow("newer, server declines") << newerHandOver << false << false << serverDeclines << false << true;
    QTest::newRow("newer without v") << QByteArray("{\"Version\":\"2.0.0\"}") << false << false << serverDeclines
                                     << false << true;
    QTest::newRow("not newer") << QByteArray("{\"Version\":\"v1.0.0\"}") << false << false << serverDeclines
                               << false << false;
    QTest::newRow("unreadable") << QByteArray("{\"Version\":") << false << false << serverDeclines << false
                                << false;
    QTest::newRow("no version") << QByteArray("{\"Info_id\":7}") << false << false << serverDeclines << false
                                << false;
    QTest::newRow("zero byte ends it") << QByteArray("{\"Version\":\"v99\"}\0garbage", 24) << false << false
                                       << serverDeclines << false << true;
    QTest::newRow("link to a newer offer") << newerHandOver << true << false << serverDeclines << false << false;
    QTest::newRow("someone else's newer offer") << newerHandOver << false << true << serverDeclines << false
                                                << false;
    QTest::newRow("oversized newer offer") << newerHandOver + QByteArray(70000, ' ') << false << false
                                           << serverDeclines << false << false;
}

void TestConfigurations::handOverIsOnlyAHint()
{
    QFETCH(QByteArray, handOver);
    QFETCH(bool, asLink);
    QFETCH(bool, foreign);
    QFETCH(QByteArray, answer);
    QFETCH(bool, dialog);
    QFETCH(bool, notConfirmedBox);

    const QString folder = ConfigHandler::publicAppFolderPath();
    QVERIFY(QDir().mkpath(folder));
    const QString handOverPath = folder + QStringLiteral("/upgrade_info");
    const QString written = asLink ? m_env->root() + QStringLiteral("/offer") : handOverPath;
    {
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(handOver), qint64(handOver.size()));
    }
    if (asLink)
        QVERIFY(QFile::link(written, handOverPath));
    if (foreign && ::geteuid() != 0)
        QSKIP("Only root can give a file to another user");
    if (foreign)
        QCOMPARE(::chown(QFile::encodeName(handOverPath).constData(), 65534, 65534), 0);
    m_serverAnswer = answer;
    QString shownVersion;
    m_dialogs->answerDialogs([&shownVersion](QDialog &upgradeDialog) {
        shownVersion = upgradeDialog.findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
        return int(QDialog::Rejected);
    });
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
    const int requestsBefore = m_updateServer.requests().size();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!QFileInfo(handOverPath).exists() && !QFileInfo(handOverPath).isSymLink());
    if (asLink)
        QVERIFY(QFileInfo::exists(written));
    QVERIFY(checked.wait(15000));
    QCOMPARE(checked.first().first().toBool(), answer == serverOffer);
    // The dialog follows the server's offer on the next pass of the loop.
    QCoreApplication::processEvents();

    const QList<ScriptedHttpsServer::Request> requests = m_updateServer.requests();
    QCOMPARE(requests.size(), requestsBefore + 1);
    QCOMPARE(requests.last().target, versionQuery);
    QCOMPARE(m_dialogs->dialogNames(), dialog ? QStringList{QStringLiteral("UpgradeDialog")} : QStringList());
    if (dialog)
        QCOMPARE(shownVersion, QStringLiteral("v2.0.0"));
    int informations = 0;
    for (const ScriptedDialogs::Box &box : m_dialogs->boxes())
        informations += box.icon == QMessageBox::Information ? 1 : 0;
    QCOMPARE(informations, notConfirmedBox ? 1 : 0);
}

// The update server hangs up before it answers: the box says that it could
// not be reached, not that it declined the newer version.
void TestConfigurations::handOverWithTheServerUnreached()
{
    const QString folder = ConfigHandler::publicAppFolderPath();
    QVERIFY(QDir().mkpath(folder));
    QFile handOver(folder + QStringLiteral("/upgrade_info"));
    QVERIFY(handOver.open(QIODevice::WriteOnly));
    QCOMPARE(handOver.write(newerHandOver), qint64(newerHandOver.size()));
    handOver.close();
    m_serverBehaviour = ScriptedHttpsServer::Behaviour::CloseUnanswered;
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);

    Configurations panel;
    QVERIFY(checked.wait(15000));
    QCOMPARE(checked.first().first().toBool(), false);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral(
                 "The newer version could not be confirmed: the update server could not "
                 "be reached: "))
                 && text.endsWith(QStringLiteral("; nothing was upgraded.")),
             qPrintable(text));
}

// The installer is not there when the service is gone: the service comes
// back as it was, installed and stopped or running.
void TestConfigurations::upgradeWithoutInstallerRestoresTheService_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("stopped") << false;
    QTest::newRow("running") << true;
}

void TestConfigurations::upgradeWithoutInstallerRestoresTheService()
{
    QFETCH(bool, running);
    Configurations panel;
    QLabel *status = _status(panel);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Stopped"), 10000);
    if (running) {
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.pendingAction(), int(UpgradeInstallSteps::None), 10000);
    }
    // The uninstalled moment between the removal and the restore may fall
    // between two polls of the state: the restore itself is what counts.
    const DebugLineCounter restores(QStringLiteral("UpgradeInstallSteps::restoreServiceState back to state %1")
                                        .arg(running ? 2 : 1));
    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(restores.count(), 1, 15000);
    const QString expected = running ? QStringLiteral("Running") : QStringLiteral("Stopped");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), expected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisibleTo(&panel), 10000);
    QCOMPARE(panel.pendingAction(), int(UpgradeInstallSteps::None));
    QCOMPARE(ServiceControlHelper::instance()->exec(ServiceCommand::QueryState, true),
             running ? 2 : 1);
    // One box says why and what the service is left as; without an offer
    // there is no upgrade to take up again.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             CUpgrade::installerNotReadyText() + QLatin1Char('\n')
                 + (running ? QStringLiteral(
                        "The service is installed again and runs, as it did before the "
                        "upgrade.")
                            : QStringLiteral(
                                "The service is installed again and stopped, as it was before the "
                                "upgrade.")));
}

// A step before the installer is refused after the running service was
// stopped (or the stop itself is refused): the service runs again, and one
// box names the step, the state it is left in and how to take the upgrade
// up again.
void TestConfigurations::refusedUpgradeStepRestoresTheService_data()
{
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("left");
    const QString startedAgain =
        QStringLiteral("The service runs again, as it did before the upgrade.");
    QTest::newRow("settings copy refused")
        << QByteArray("-copy-ini")
        << QStringLiteral("The settings could not be copied for the service: ")
        << QStringList {"-t", "-copy-ini", "-s"} << startedAgain;
    QTest::newRow("uninstall refused")
        << QByteArray("-u")
        << QStringLiteral("The service could not be uninstalled for the upgrade: ")
        << QStringList {"-t", "-copy-ini", "-u", "-s"} << startedAgain;
    QTest::newRow("stop refused")
        << QByteArray("-t") << QStringLiteral("The service could not be stopped for the upgrade: ")
        << QStringList {"-t"} << QStringLiteral("The service runs as it did before the upgrade.");
}

void TestConfigurations::refusedUpgradeStepRestoresTheService()
{
    QFETCH(QByteArray, refused);
    QFETCH(QString, failed);
    QFETCH(QStringList, commands);
    QFETCH(QString, left);
    // The server's offer opens the upgrade dialog at start, closed for now.
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    // Each step waits for its own command's end and then for the state it
    // reports: no pause of the stand-in's is needed for that.
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    QTRY_VERIFY_WITH_TIMEOUT(!newVersion->isHidden(), 15000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    _elevateThroughStandIn(true, refused, false);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(failed)
                 && text.contains(QStringLiteral("Administrator rights were refused"))
                 && text.endsWith(QLatin1Char('\n') + left
                                  + QStringLiteral(" Press New version to try the upgrade again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 20000);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    QCOMPARE(_elevatedOptions(before), commands);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The service runs with another account's settings: this account's upgrade
// copies none of its own before it removes the service, so the service
// (and the new version) keeps running with that account's, which stay
// that account's. The installer is not there, so the service comes back.
void TestConfigurations::upgradeFromAnotherAccountKeepsItsSettings()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
    // The service writes its own defaults into the copy once it runs: the
    // listener tells whose settings it holds.
    const auto systemScopePort = [] {
        return QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
            .value(QStringLiteral("listener/port"))
            .toInt();
    };
    QCOMPARE(systemScopePort(), int(other.scope().port()));

    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(other.scope().login(), 200L, 30000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 2, 30000);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(other.name()));
    QCOMPARE(m_dialogs->boxes().last().text,
             CUpgrade::installerNotReadyText()
                 + QStringLiteral("\nThe service is installed again and runs, as it did "
                                  "before the upgrade."));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-u", "-i", "-s"}));
    QCOMPARE(systemScopePort(), int(other.scope().port()));
    QTRY_COMPARE_WITH_TIMEOUT(other.scope().login(), 200L, 30000);
    // Apply stays on to replace them with this account's.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// The installer is found missing or changed at the Install click, before
// any step: the upgrade client's hook tells the panel, which touches
// nothing of the service and says so.
void TestConfigurations::installerGoneAtTheInstallClickLeavesTheService()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"))->isHidden(), 15000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.abandonUpgrade(CUpgrade::installerNotReadyText());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             CUpgrade::installerNotReadyText()
                 + QStringLiteral("\nThe service was left as it was. Press New version to try the "
                                  "upgrade again."));
    QVERIFY(_elevatedOptions(before).isEmpty());
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
}

// The whole upgrade from the New version button: the download, the steps
// and the installer's start through the desktop's handler, a stand-in that
// holds on until the test lets it end. Meanwhile the panel says that the
// installer is being started, with nothing to press; the handler then
// cannot open the file, and the service comes back as it was.
void TestConfigurations::panelSaysWhileTheHandlerTakesTheInstaller()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    const int before = ElevationLog::lines(m_elevationLog).size();
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QLabel *status = _status(panel);
    QCOMPARE(status->text(), QStringLiteral("Starting the installer"));
    QVERIFY(status->isVisibleTo(&panel));
    QVERIFY(!newVersion->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
    QVERIFY(m_dialogs->boxes().isEmpty());

    _letTheHandlerFail(release);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("The installer was not started: xdg-open ended with exit code 3."))
                 && text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was "
                                                 "before the upgrade. Press New version to try the "
                                                 "upgrade again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(newVersion->isEnabled());
    QCOMPARE(_elevatedOptions(before), QStringList({"-copy-ini", "-u", "-i"}));
}

void TestConfigurations::windowFollowsTheDirectorySettings_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("directory off") << false;
    QTest::newRow("directory on") << true;
}

void TestConfigurations::windowFollowsTheDirectorySettings()
{
    QFETCH(bool, directory);
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("EnableAdCert"), directory ? QStringLiteral("True") : QStringLiteral("False"));
    const QSize off(600, 380);
    const QSize on(600, 460);

    mainwindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.grab().size(), directory ? on : off);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // What Automatic means stands whole under the start type at either size.
    const auto hintShowsWhole = [&window] {
        const auto *hint = window.findChild<QLabel *>(QStringLiteral("lbStartTypeHint"));
        return hint && hint->isVisible() && hint->height() >= hint->heightForWidth(hint->width());
    };
    QVERIFY(hintShowsWhole());

    // The panel's first state is the answer of the query it runs once it
    // is shown: a start of the control program, which a loaded machine may
    // delay for many seconds. It is waited for until the panel has settled
    // on that answer; the bound, two runs of the control program each ended
    // by the time limit init() sets, only ends a panel that never answers.
    constexpr int kNoAnswerMs = 2 * 30000 + 10000;
    QVERIFY2(QTest::qWaitFor([&] { return _isSettled(*window.panel(), QStringLiteral("Stopped")); }, kNoAnswerMs),
             qPrintable(_status(*window.panel())->text()));
    window.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QCOMPARE(window.grab().size(), directory ? off : on);
    QVERIFY(hintShowsWhole());
}

// Three administrators: the service runs with one other account's
// settings when this account's controller starts, and a second other
// account's Apply takes them over. This account's settings were never in
// force, so no poll tells it they were replaced.
void TestConfigurations::takeoverAmongOtherAccountsIsNotTold()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator first(m_stateFolder, m_env->root() + QStringLiteral("/first"));
    QVERIFY2(first.prepare(), qPrintable(first.errorText()));
    OtherAdministrator second(m_stateFolder, m_env->root() + QStringLiteral("/second"));
    QVERIFY2(second.prepare(), qPrintable(second.errorText()));
    QCOMPARE(first.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(first.name()));
    QByteArray output;
    QVERIFY2(second.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QCOMPARE(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()), second.name());
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    // Apply stays on: its copy makes the settings this account's.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// This account's settings taken over and told, then taken back by its own
// pylo-servicectl -apply in a terminal: the next poll ends what was told
// (nothing is left to apply), and a later takeover is told again.
void TestConfigurations::ownTerminalApplyEndsTheTakeoverNotice()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    QByteArray output;
    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());

    const InstalledService own(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY2(own.servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output)
                 == int(ServiceControlExitCode::done),
             output.constData());
    QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!ok->isEnabled(), 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);

    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 2, 10000);
    QCOMPARE(m_dialogs->boxes().last().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());
}

// ▶'s run waited for another start and said so, then that start failed,
// and the run's own start failed after it: the notice it printed as it
// began to wait is no refusal, and its failure has its box.
void TestConfigurations::startThatWaitedThenFailedShowsItsBox()
{
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QByteArray cause = "The service ended while starting; see the log";
    const QString standIn = m_env->root() + QStringLiteral("/waited-then-failed");
    writeAnsweringStandIn(standIn, cause, ServiceStartNotice::text(40).toLatin1());
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: ") + QString::fromLatin1(cause))
                 && text.endsWith(QStringLiteral("Press \u25B6 to try again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// A start under way that has outlasted its starter's bound (its run was
// ended, and the service makes no progress) is held by no run: ■ comes on,
// and the notice says what it does; ■ runs one -t through pkexec, the panel
// says a stop is under way while it works (a later report of the start
// included), and settles on Stopped. Within the bound ■ stays off, as for
// any start under way.
void TestConfigurations::startThatOutlastedItsStarterIsStopped()
{
    _controlThroughStartUnderWayStandIn();
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *stop = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"));
    const qint64 bound = ServiceStartNotice::starterBoundSeconds;
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, bound));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, bound), 10000);

    QVERIFY(StartUnderWayStandIn::mark(m_underWay, bound + 1));
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 10000);
    QCOMPARE(_status(panel)->text(), ServiceStartNotice::text(bound + 1)
                                         + QStringLiteral(" That is longer than a start is waited for: \u25A0 stops it."));
    QVERIFY(_status(panel)->isVisibleTo(&panel));
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    // The stop's approval waits until the test makes the gate file (for 15 s at most).
    const QString gate = m_env->root() + QStringLiteral("/stop-gate");
    const QString gated = m_env->root() + QStringLiteral("/gated-pkexec");
    {
        QFile script(gated);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_elevationLog) + "'\ni=0\nwhile [ ! -e '"
                     + QFile::encodeName(gate) + "' ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i + 1)); done\n"
                     "exec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ServiceControlHelper::instance()->setElevationProgram(gated);
    const int before = ElevationLog::lines(m_elevationLog).size();
    stop->click();
    QVERIFY(!stop->isEnabled());
    const QString stopping = QStringLiteral("A stop of the service is under way.");
    QCOMPARE(_status(panel)->text(), stopping);
    QVERIFY(_status(panel)->isVisibleTo(&panel));
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, bound + 2));
    QTRY_COMPARE_WITH_TIMEOUT(ServiceControlHelper::instance()->startUnderWay(), bound + 2, 10000);
    QCOMPARE(_status(panel)->text(), stopping);
    QVERIFY(_status(panel)->isVisibleTo(&panel));
    QVERIFY(!stop->isEnabled());
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!ServiceControlHelper::instance()->commandUnderWay(), 15000);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t"}));
    QVERIFY(!QFile::exists(m_underWay));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// A second administrator's controller, opened while another run's start
// holds the run lock (pylo-servicectl -s from a terminal, its service the
// start probe on a long start): the window is there at once, busy with the
// notice of the start under way, while the -setup of its start waits for
// the lock; the box that ends that wait names the start.
void TestConfigurations::startWaitingForAnotherRunShowsTheWindow()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    QProcess terminal;
    const QString readyFile = _beginLongStart(terminal);
    QVERIFY(!readyFile.isEmpty());
    ServiceControlHelper *control = ServiceControlHelper::instance();
    QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 60000);
    // The panel's root runs wait for the terminal's a short while.
    m_env->setVariable("PYLO_SERVICECTL_LOCK_MS", QByteArray("3000"));

    mainwindow window;
    Configurations &panel = *window.panel();
    QVERIFY(panel.isStartingUp());
    QVERIFY(_showsStartUnderWay(panel));
    window.show();
    const int before = ElevationLog::lines(m_elevationLog).size();
    // Looked at after every poll while the start's -setup waits.
    bool shownWhileWaiting = false;
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::polled, looking.get(), [&] {
        shownWhileWaiting = shownWhileWaiting
                            || (panel.isStartingUp() && window.isVisible() && _showsStartUnderWay(panel)
                                && _elevatedOptions(before).contains(QStringLiteral("-setup")));
    });
    QVERIFY(_startedUp(panel));
    looking.reset();
    QVERIFY(shownWhileWaiting);
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("Another run of pylo-servicectl")) && ServiceStartNotice::find(text) >= 0,
             qPrintable(text));
    QVERIFY(_showsStartUnderWay(panel));

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QVERIFY(terminal.state() == QProcess::NotRunning || terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(terminal.exitCode(), 0);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Leads the upgrade from the New version button (the download, then the
// Install of the dialog) to the installer's start through the desktop's
// handler: a stand-in that takes the installer and holds on until the path
// returned is written to (_letTheHandlerFail). Returns once it holds the
// installer; the update server must offer it.
QString TestConfigurations::_holdInstallerAtTheHandler(Configurations &panel)
{
    const QString handlerFolder = m_env->root() + QStringLiteral("/handler");
    const QString running = handlerFolder + QStringLiteral("/running");
    const QString release = handlerFolder + QStringLiteral("/release");
    [&] {
        QVERIFY(QDir().mkpath(handlerFolder));
        QCOMPARE(::mkfifo(QFile::encodeName(release).constData(), 0600), 0);
        QFile handler(handlerFolder + QStringLiteral("/xdg-open"));
        QVERIFY(handler.open(QIODevice::WriteOnly));
        handler.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(running) + "'\nread line < '"
                      + QFile::encodeName(release) + "'\nexit 3\n");
        handler.close();
        QVERIFY(handler.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_env->setVariable("PATH", QFile::encodeName(handlerFolder) + ':' + qgetenv("PATH"));
        // The copy of the installer that the failure names goes to this desktop.
        m_env->setVariable("HOME", QFile::encodeName(m_env->root()));
        m_env->setVariable("XDG_CONFIG_HOME", std::nullopt);

        auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
        QTRY_VERIFY_WITH_TIMEOUT(!newVersion->isHidden(), 15000);
        // Download, then Install once the download gives the button back.
        m_dialogs->answerDialogs([](QDialog &dialog) {
            auto *action = dialog.findChild<QPushButton *>(QStringLiteral("actionButton"));
            action->click();
            if (!QTest::qWaitFor([action] { return action->isEnabled(); }, 30000))
                return int(QDialog::Rejected);
            action->click();
            action->click();
            return dialog.result();
        });
        newVersion->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(running).size() > 0, 30000);
    }();
    return release;
}

// The handler held by _holdInstallerAtTheHandler ends: it could not open
// the installer.
void TestConfigurations::_letTheHandlerFail(const QString &release) const
{
    // Opened without waiting: with the stand-in gone (its client's bound
    // ended it) nothing would ever read.
    int fd = -1;
    QVERIFY(QTest::qWaitFor(
        [&] { return (fd = ::open(QFile::encodeName(release).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        10000));
    QCOMPARE(::write(fd, "\n", 1), ssize_t(1));
    ::close(fd);
}

// While the installer is being started, an edit of the public ini does not
// turn Apply on, and a click on it does nothing: only the handler's verdict
// decides what becomes of the service. Once the service is back, the edit
// may be applied.
void TestConfigurations::applyStaysOffWhileTheInstallerIsStarted()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(_status(panel)->text(), QStringLiteral("Starting the installer"));
    const int before = ElevationLog::lines(m_elevationLog).size();
    {
        QFile ini(publicIni(*m_env));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n; edited by hand\n");
    }
    // Two polls after the edit have looked at it.
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 2, 10000);
    QVERIFY(!ok->isEnabled());
    QMetaObject::invokeMethod(&panel, "on_btnOk_clicked");
    QVERIFY(_elevatedOptions(before).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);

    _letTheHandlerFail(release);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was before the "
                                          "upgrade. Press New version to try the upgrade again.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(ok->isEnabled());
}

// The window is closed (its exit question answered Yes) while the installer
// is being started: the program goes on until the handler's verdict, puts
// the service back when the handler fails, says so, and only then ends.
void TestConfigurations::closingWaitsForTheInstallersStart()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    mainwindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Configurations &panel = *window.panel();
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_dialogs->boxes().isEmpty());
    m_dialogs->answerBoxes({QMessageBox::Yes});

    // The application's own loop runs, which a quit ends.
    bool heldOpen = false;
    bool timedOut = false;
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("btnClose")), Qt::LeftButton, {},
                          QPoint(8, 8));
        heldOpen = window.isVisible()
                   && _status(panel)->text().startsWith(QStringLiteral("Starting the installer; the controller "
                                                                      "closes once"))
                   && _query(ServiceCommand::QueryState) == 0;
        _letTheHandlerFail(release);
    });
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    bound.start(60000);
    const int code = QCoreApplication::exec();
    QVERIFY(!timedOut);
    QCOMPARE(code, 0);
    QVERIFY(heldOpen);
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    const QString text = m_dialogs->boxes().last().text;
    QVERIFY2(text.contains(QStringLiteral("The installer was not started: xdg-open ended with exit code 3."))
                 && text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was "
                                                 "before the upgrade.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// Another run's start is under way (the state reads stopped meanwhile):
// the upgrade touches nothing of the service until it has ended, and says
// so.
void TestConfigurations::upgradeWaitsForAStartUnderWay()
{
    _controlThroughStartUnderWayStandIn();
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 4));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 4), 10000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("A start of the service is under way, so the upgrade was not begun: try it again once that start has ended.\n"
                            "The service was left as it was."));
    QVERIFY(_elevatedOptions(before).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(_showsStartUnderWay(panel, 4));
    QVERIFY(QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// A box of the start stands over the window until it is answered: the
// update server is asked only then, so the dialog of its offer never hides
// that box.
void TestConfigurations::offerFollowsTheStartsBoxes()
{
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Sometimes"));
    m_serverAnswer = serverOffer;
    const auto asked = [this] {
        int count = 0;
        for (const ScriptedHttpsServer::Request &request : m_updateServer.requests())
            count += request.target == versionQuery ? 1 : 0;
        return count;
    };
    const int askedBefore = asked();
    int askedAtTheBox = -1;
    m_dialogs->watchBoxes([&](const ScriptedDialogs::Box &) {
        if (askedAtTheBox < 0)
            askedAtTheBox = asked();
    });
    mainwindow window;
    QVERIFY(m_dialogs->boxes().isEmpty());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->dialogNames(), QStringList{QStringLiteral("UpgradeDialog")}, 15000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(QStringLiteral("Sometimes")),
             qPrintable(m_dialogs->boxes().first().text));
    QCOMPARE(askedAtTheBox, askedBefore);
    QCOMPARE(asked(), askedBefore + 1);
}

// An upgrade step is refused after the running service was stopped, and
// the start that would put it back is refused too: one box says both, in
// the order they came, and what is left to do.
void TestConfigurations::refusedRestartAfterARefusedStepIsOneBox()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"))->isHidden(), 15000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    // The uninstall and every start are refused.
    _elevateThroughStandIn(true, QByteArray("-u|-s"), false);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialogs->boxes().isEmpty(), 20000);
    const QString refused =
        QStringLiteral("Administrator rights were refused or could not be asked for; nothing was changed.");
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("The service could not be uninstalled for the upgrade: %1\n"
                            "The upgrade had stopped the service, and starting it again failed too: %1\n"
                            "Press \u25B6 to start it. Press New version to try the upgrade again.")
                 .arg(refused));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-copy-ini", "-u", "-s"}));
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The window closed while its start's elevated command is waited for (the
// administrator still at pkexec's password): the command is not ended
// half-way; the window says it closes once the command is over, and the
// program ends then.
void TestConfigurations::closingWaitsForTheCommandUnderWay()
{
    _elevateThroughStandIn();
    m_dialogs->answerBoxes({QMessageBox::Yes});
    mainwindow window;
    Configurations &panel = *window.panel();
    window.show();
    bool heldOpen = false;
    bool setUpFirst = false;
    bool timedOut = false;
    // Runs within the start's wait for its -setup, which began first.
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("btnClose")), Qt::LeftButton, {},
                          QPoint(8, 8));
        heldOpen = window.isVisible() && panel.isStartingUp()
                   && _status(panel)->text() == QStringLiteral("Closing once the command under way is over");
    });
    const QMetaObject::Connection quitting =
        connect(qApp, &QCoreApplication::aboutToQuit, [&] { setUpFirst = !panel.isStartingUp(); });
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    bound.start(60000);
    const int code = QCoreApplication::exec();
    disconnect(quitting);
    QVERIFY(!timedOut);
    QCOMPARE(code, 0);
    QVERIFY(heldOpen);
    QVERIFY(setUpFirst);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    const QStringList runs = ElevationLog::lines(m_elevationLog);
    QVERIFY2(runs.size() == 1 && runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.join('\n')));
}

void TestConfigurations::failedStartTellsWhoseSettingsRun_data()
{
    QTest::addColumn<bool>("longStart");
    QTest::newRow("approval refused") << false;
    QTest::newRow("run lock held by a long start") << true;
}

// Another account's settings are in force when this account's controller
// opens, and its start's -setup fails: its approval is refused, or it gives
// up on the run lock that the other account's long start (pylo-servicectl -s
// on the start probe) holds. The box says whose settings run and that Apply
// replaces them, and Apply is on; the seconds of the start under way that
// the box names are those of when it is shown, not of when the wait began.
// Apply, once approved, makes the settings this account's.
void TestConfigurations::failedStartTellsWhoseSettingsRun()
{
    QFETCH(bool, longStart);
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    if (const QString missing = mountedServiceMissing(); longStart && !missing.isEmpty())
        QSKIP(qPrintable(missing));
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    std::unique_ptr<ServiceProgramMount> mount;
    QProcess terminal;
    QString readyFile;
    if (longStart) {
        mount = std::make_unique<ServiceProgramMount>(PYLO_START_PROBE);
        QVERIFY(mount->isMounted());
        QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
        readyFile = _beginLongStart(terminal);
        QVERIFY(!readyFile.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 60000);
        m_env->setVariable("PYLO_SERVICECTL_LOCK_MS", QByteArray("3000"));
    } else {
        _elevateThroughStandIn();
        {
            Configurations first;
            QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        }
        QCOMPARE(other.run(QStringLiteral("-apply")), int(ServiceControlExitCode::done));
        _elevateThroughStandIn(true);
    }
    QCOMPARE(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()), other.name());
    const int boxesBefore = m_dialogs->boxes().size();

    Configurations panel;
    const qint64 opened = ServiceStartNotice::find(_status(panel)->text());
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
    const QString text = m_dialogs->boxes().last().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service settings could not be copied for the service: "))
                 && text.contains(QLatin1Char('\n') + SettingsOwnerNotice::text(other.name()) + QLatin1Char('\n'))
                 && text.endsWith(QStringLiteral("\nPress Apply to try again.")),
             qPrintable(text));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    if (!longStart) {
        _elevateThroughStandIn();
        _applyOnce(panel);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
        QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
        return;
    }
    QVERIFY2(text.contains(QStringLiteral("Another run of pylo-servicectl")), qPrintable(text));
    // The -setup began its 3 s wait once the panel had opened.
    const qint64 told = ServiceStartNotice::find(text);
    QVERIFY(opened >= 0);
    QVERIFY2(told >= opened + 3, qPrintable(QStringLiteral("opened at %1 s, told %2 s").arg(opened).arg(told)));
    QProcess query;
    query.start(servicectl, ServiceControlHelper::instance()->commandArguments(ServiceCommand::QueryState));
    QVERIFY(query.waitForFinished(20000));
    const qint64 now = ServiceStartNotice::find(QString::fromLocal8Bit(query.readAllStandardOutput()));
    QVERIFY2(told <= now, qPrintable(QStringLiteral("told %1 s, queried %2 s").arg(told).arg(now)));

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QVERIFY(terminal.state() == QProcess::NotRunning || terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitCode(), 0);
    QVERIFY(ok->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
}

// ▶'s elevated run is killed while the service (the start probe, on a long
// start) is starting: the start goes on without it. The box says that the
// run gave no verdict and that its start may go on, and does not invite ▶;
// the panel shows the start under way and settles on Running once it is
// over.
void TestConfigurations::startWhoseRunWasKilledMayGoOn()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString readyFile = m_env->root() + QStringLiteral("/ready");
    m_env->setVariable("PYLO_START_PROBE_WORK_MS", QByteArray("600000"));
    m_env->setVariable("PYLO_START_PROBE_READY_FILE", QFile::encodeName(readyFile));
    // pkexec as it runs the command: in its own process, whose id it leaves.
    const QString runPid = m_env->root() + QStringLiteral("/run-pid");
    const QString standIn = m_env->root() + QStringLiteral("/pid-pkexec");
    {
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(runPid) + "'\nexec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running")),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 30000);
    const pid_t instance = _servicePid();
    QFile pidFile(runPid);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t run = pid_t(pidFile.readAll().trimmed().toInt());
    QVERIFY(run > 0);
    QCOMPARE(::kill(run, SIGKILL), 0);

    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The start of the service gave no verdict: "))
                 && text.contains(QStringLiteral("\nThe start it made may go on.\n"))
                 && ServiceStartNotice::find(text) >= 0 && !text.contains(QStringLiteral("\u25B6")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel), 10000);
    QCOMPARE(_servicePid(), instance);

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QCOMPARE(_servicePid(), instance);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// A process of any account that holds the pid file is named in the refused
// start's box with its command line: the box shows it as it stands, never
// as markup that would restyle or hide the message, and keeps its line
// breaks.
void TestConfigurations::holdersMarkupShowsAsText()
{
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QByteArray pidFile = QFile::encodeName(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
    const QByteArray name = "<font size=7>The service was stopped.</font><font color='#efefef' size=1>";
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The lock stays through exec with the descriptor open.
        const int fd = ::open(pidFile.constData(), O_RDWR | O_CREAT, 0644);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
            ::_exit(1);
        char *const argv[] = {const_cast<char *>(name.constData()), const_cast<char *>("60"), nullptr};
        ::execv("/bin/sleep", argv);
        ::_exit(1);
    }
    QVERIFY(holder > 0);
    const auto end = qScopeGuard([holder] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    });
    QTRY_COMPARE_WITH_TIMEOUT(_servicePid(), holder, 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const ScriptedDialogs::Box box = m_dialogs->boxes().first();
    QVERIFY2(box.text.section(QLatin1Char('\n'), 0, 0).contains(QString::fromLatin1(name))
                 && box.text.contains(QLatin1Char('\n')),
             qPrintable(box.text));
    // Taken for markup, unless told otherwise.
    QVERIFY(Qt::mightBeRichText(box.text));
    QCOMPARE(box.format, Qt::PlainText);
}

QTEST_MAIN(TestConfigurations)
#include "tst_configurations.moc"

#include "service/ProcessProgress.h"
#include "service/ServiceLogRules.h"
#include "service/SystemScopeCopy.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/service/CpuQuotaGroup.h"
#include "tests/service/InstalledService.h"
#include "tests/service/ServiceClientSessions.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/StalledProcess.h"
#include "tests/service/StallingFileSystem.h"
#include "tests/service/StartersPlace.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Exit = ServiceControlExitCode;

// The real PyloDBService installed and started by pylo-servicectl as root,
// under a throw-away account, while root's later steps work on it: the
// service keeps serving through every one of them, and reads what they
// copied.
class TestInstalledService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keepsServingWhileItIsManaged();
    void logsNothingPerRequest();
    void logsTheCategoriesItsIniTurnsOn();
    void newPrivatePasswordKeepsTheSystemSession_data();
    void newPrivatePasswordKeepsTheSystemSession();
    void secondAccountLeavesTheSettings();
    void takeoverThatFailsHalfWayIsSetRight_data();
    void takeoverThatFailsHalfWayIsSetRight();
    void upgradeByRenameKeepsItInSight();
    void startIsWaitedForOnALoadedMachine();
    void startsCleanOfItsStarter();
    void startWhoseStarterIsKilledServes();
    void lockHolderWhoseMemoryMapWaits();

private:
    QString systemScope(const QString &name) const;
    void setPublicValue(const QString &publicDir, const QString &key, const QVariant &value);
    QStringList loginsAcrossCopy(const QString &option, const QString &newPassword,
                                 const QByteArray &systemToken);
    void verifyServing(const char *step);
    void verifyAccountsFile(const QString &name, mode_t mode);

    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<InstalledService> m_service;
    QString m_program;
    pid_t m_instance = 0;
};

void TestInstalledService::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The installed service runs under an account of its own only when root installs it");
    QVERIFY2(::getpid() == 1, "run as pid 1 of a PID namespace of its own, as CTest runs it");
    m_account = ThrowAwayAccount::forServices("PYLO_SERVICECTL_ACCOUNT");
    QVERIFY2(m_account && m_account->isValid(),
             m_account ? qPrintable(m_account->errorText()) : "");
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestInstalledService::cleanupTestCase()
{
    curl_global_cleanup();
    m_account.reset();
}

// Installed and started as the controller's start and ▶ do it, from a copy
// of the program that a test may take away.
void TestInstalledService::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account works and finds its program below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(QStringLiteral(PYLO_SERVICE_PROGRAM), m_program));
    m_service = std::make_unique<InstalledService>(
        ServiceTestSupport::testProgram("service_servicectl_testprogram"),
        m_env->root() + QStringLiteral("/state"), m_env->publicDir());
    QVERIFY(m_service->preparePublicScope());
    QVERIFY(ServiceClientSessions::prepareDatabase(m_env->publicDir() + QStringLiteral("/data.db")));
    QVERIFY2(
        m_service->installAndStart(m_program),
        (m_service->output() + ServiceTestSupport::readFile(m_service->logPath())).constData());
    m_instance = m_service->pid();
    QVERIFY(m_instance > 0);
}

void TestInstalledService::cleanup()
{
    m_service.reset();
    m_env.reset();
}

QString TestInstalledService::systemScope(const QString &name) const
{
    return m_env->systemRoot() + QStringLiteral("/System32/Pylo/Kestrum_DB_Server/") + name;
}

// The same instance still serves: its private user's login reads the
// password and the credential salt from the system scope's ini each time.
void TestInstalledService::verifyServing(const char *step)
{
    QVERIFY2(m_service->login() == 200L, step);
    QCOMPARE(m_service->pid(), m_instance);
}

void TestInstalledService::verifyAccountsFile(const QString &name, mode_t mode)
{
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(systemScope(name)).constData(), &status), 0);
    QCOMPARE(status.st_uid, m_account->uid());
    QCOMPARE(status.st_gid, m_account->gid());
    QCOMPARE(status.st_mode & 07777, mode);
}

// The controller's start again (-setup), a copy of the settings, and an
// Apply that cannot restart the service (its program is gone): root
// replaces the ini the running service reads its secrets from each time,
// and every login still works.
void TestInstalledService::keepsServingWhileItIsManaged()
{
    verifyServing("installed and started");

    QByteArray output;
    QVERIFY2(m_service->servicectl({QStringLiteral("-setup"), m_env->publicDir(), m_program,
                                    QStringLiteral("\\\\LocalSystem")},
                                   &output)
                 == Exit::done,
             output.constData());
    verifyServing("-setup");
    verifyAccountsFile(QStringLiteral("pylo.ini"), 0600);
    verifyAccountsFile(QStringLiteral("ssl/my.key"), 0600);
    verifyAccountsFile(QStringLiteral("ssl/my.cert"), 0644);

    QVERIFY2(m_service->servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}, &output)
                 == Exit::done,
             output.constData());
    verifyServing("-copy-ini");

    // Removed, as an uninstalled package removes it: nothing stops the
    // service that could not start it again.
    QVERIFY(QFile::remove(m_program));
    QCOMPARE(m_service->servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output),
             Exit::applyIncomplete);
    QCOMPARE(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-q")}),
             Exit::stateRunning);
    verifyServing("-apply without its program");
    verifyAccountsFile(QStringLiteral("pylo.ini"), 0600);
}

// An administrator's and a General user's programs log in, poll, write,
// import and read: the service's log gains no line for any of that but the
// refusal of the General user's write, and its stop's own lines once it is
// stopped.
void TestInstalledService::logsNothingPerRequest()
{
    const QByteArray before = ServiceTestSupport::readFile(m_service->logPath());
    QVERIFY(before.contains("RequestMapper: created"));
    ServiceClientSessions(m_service->port(), m_service->caFile()).play(3);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-t")}),
             Exit::done);
    QCOMPARE(ServiceTestSupport::readFile(m_service->logPath()).mid(before.size()),
             QByteArray("RequestMapper::service refused /Quenta/v1/DataStorage/AccessData for user \"gen\" (no "
                        "permission)\nRequestMapper: deleted\nmain exit 0\n"));
}

// The installed service's environment is its own: the categories its
// ini turns on (here through the public ini, which -copy-ini takes into
// the system scope) write their lines into the service's log.
void TestInstalledService::logsTheCategoriesItsIniTurnsOn()
{
    QCOMPARE(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-t")}),
             Exit::done);
    {
        QSettings ini(m_env->publicDir() + QStringLiteral("/pylo_public.ini"),
                      QSettings::IniFormat);
        ini.setValue(QString::fromLatin1(ServiceLogRules::kKey),
                     QStringLiteral("pylo.storage.debug=true;pylo.tracking.debug=true"));
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }
    QByteArray output;
    QVERIFY2(m_service->servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}, &output)
                 == Exit::done,
             output.constData());
    QVERIFY(m_service->start());
    const QByteArray before = ServiceTestSupport::readFile(m_service->logPath());
    ServiceClientSessions(m_service->port(), m_service->caFile()).play(1);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-t")}),
             Exit::done);
    const QByteArray added = ServiceTestSupport::readFile(m_service->logPath()).mid(before.size());
    QVERIFY2(added.count("RowWriter::insertOwnershipRow refused: no group \"Attic ")
                 == ServiceClientSessions::kRefusedTies,
             added.constData());
    QVERIFY2(added.contains("DataDiffHandler::getDirtyState"), added.constData());
}

void TestInstalledService::setPublicValue(const QString &publicDir, const QString &key,
                                          const QVariant &value)
{
    QSettings ini(publicDir + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

// Private logins go on while root runs `option` with a new private
// password: what goes wrong, as text (tokens are never shown). Every login
// that works gets the system session; the old password works until the
// copy and is refused from the copy's end; once it is refused the new one
// works.
QStringList TestInstalledService::loginsAcrossCopy(const QString &option,
                                                   const QString &newPassword,
                                                   const QByteArray &systemToken)
{
    QStringList faults;
    std::atomic<bool> copied {false};
    std::thread logins([&] {
        const QDeadlineTimer deadline(60000);
        bool oldRefused = false;
        bool newWorked = false;
        while (!(copied && newWorked) && faults.isEmpty()) {
            if (deadline.hasExpired()) {
                faults << QStringLiteral("the new password never worked after the copy");
                break;
            }
            const bool afterCopy = copied;
            const QString password = oldRefused ? newPassword : InstalledService::privatePassword();
            const HttpsTest::ClientReply reply = m_service->privateLogin(password);
            const QByteArray token = InstalledService::tokenOf(reply);
            if (reply.status == 200 && token != systemToken)
                faults << QStringLiteral("a private login got a \"%1\" session")
                              .arg(QString::fromLatin1(token.left(4)));
            else if (!oldRefused && reply.status == 200 && afterCopy)
                faults << QStringLiteral("the old password still works after the copy");
            else if (!oldRefused && reply.status == 401)
                oldRefused = true;
            else if (reply.status != 200)
                faults << QStringLiteral("a login answered %1").arg(reply.status);
            newWorked = newWorked || (oldRefused && reply.status == 200);
        }
    });
    QByteArray output;
    const int code = m_service->servicectl(
        option == QLatin1String("-setup")
            ? QStringList {option, m_env->publicDir(), m_program, QStringLiteral("\\\\LocalSystem")}
            : QStringList {option, m_env->publicDir()},
        &output);
    copied = true;
    logins.join();
    if (code != Exit::done)
        faults << QStringLiteral("%1 exited %2: %3")
                      .arg(option)
                      .arg(code)
                      .arg(QString::fromLocal8Bit(output));
    return faults;
}

void TestInstalledService::newPrivatePasswordKeepsTheSystemSession_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("-setup") << QStringLiteral("-setup");
    QTest::newRow("-copy-ini") << QStringLiteral("-copy-ini");
}

// The service decides the private user's login and its system session by
// the same stored credential, which follows the ini: a copy with a new
// private password under the running service gives the system session to
// the new password at once, as the management program reads it from its
// public ini right after; the old password is refused from then on, and
// never gets a lesser session.
void TestInstalledService::newPrivatePasswordKeepsTheSystemSession()
{
    QFETCH(QString, option);
    const QByteArray systemToken =
        InstalledService::tokenOf(m_service->privateLogin(InstalledService::privatePassword()));
    QVERIFY(systemToken.startsWith("sp_"));
    const QString newPassword = QStringLiteral("Cccccccccccccccccccccc3");
    setPublicValue(m_env->publicDir(), QStringLiteral("System/PrivateUserPassword"), newPassword);

    const QStringList faults = loginsAcrossCopy(option, newPassword, systemToken);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    const HttpsTest::ClientReply reply = m_service->privateLogin(newPassword);
    QCOMPARE(reply.status, 200L);
    QCOMPARE(InstalledService::tokenOf(reply), systemToken);
    QCOMPARE(m_service->login(), 401L);
    QCOMPARE(m_service->pid(), m_instance);
}

// Another account's controller start (-setup under pkexec for it, with its
// own port, passwords and key pair) copies nothing: the system scope's ini
// stays as it was byte for byte, the first account's private login keeps
// the system session, and the output names whose settings the service runs
// with. That account's Apply then takes them over with its key pair: the
// service restarts on its port, with its password and its certificate, so
// its management program logs in (its certificate verifies the service);
// the first account's certificate no longer does, and that account learns
// whose settings the service runs with from the record, which any account
// reads. The second account's later copies keep the pair it took, and the
// first account's start is the one told from then on. The record gives
// every account the port of the settings in force, which the service
// serves on.
void TestInstalledService::secondAccountLeavesTheSettings()
{
    ThrowAwayAccount other;
    QVERIFY2(other.isValid(), qPrintable(other.errorText()));
    const QString otherPublic = m_env->root() + QStringLiteral("/other");
    InstalledService otherScope(QString(), QString(), otherPublic);
    QVERIFY(otherScope.preparePublicScope());
    const QString otherPassword = QStringLiteral("Dddddddddddddddddddddd4");
    setPublicValue(otherPublic, QStringLiteral("System/PrivateUserPassword"), otherPassword);
    setPublicValue(otherPublic, QStringLiteral("System/DirectoryUserPassword"),
                   QStringLiteral("Eeeeeeeeeeeeeeeeeeeeee5"));
    QVERIFY(other.giveTree(otherPublic));
    QProcessEnvironment asOther;
    asOther.insert(QStringLiteral("PKEXEC_UID"), QString::number(other.uid()));

    const QByteArray systemIni =
        ServiceTestSupport::readFile(systemScope(QStringLiteral("pylo.ini")));
    const QByteArray systemToken =
        InstalledService::tokenOf(m_service->privateLogin(InstalledService::privatePassword()));
    QVERIFY(systemToken.startsWith("sp_"));
    QByteArray output;
    QCOMPARE(m_service->servicectl({QStringLiteral("-setup"), otherPublic, m_program,
                                    QStringLiteral("\\\\LocalSystem")},
                                   &output, nullptr, asOther),
             Exit::done);
    QVERIFY2(output.contains(SettingsOwnerNotice::text(QStringLiteral("root")).toUtf8()),
             output.constData());
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("pylo.ini"))), systemIni);
    QCOMPARE(
        InstalledService::tokenOf(m_service->privateLogin(InstalledService::privatePassword())),
        systemToken);
    QCOMPARE(m_service->pid(), m_instance);
    QVERIFY(SettingsOwnerNotice::otherOwner(m_env->systemRoot()).isEmpty());
    QCOMPARE(SettingsOwnerNotice::recordedPort(m_env->systemRoot()), int(m_service->port()));

    output.clear();
    QVERIFY2(m_service->servicectl({QStringLiteral("-apply"), otherPublic}, &output, nullptr, asOther)
                 == Exit::done,
             output.constData());
    const QSettings applied(systemScope(QStringLiteral("pylo.ini")), QSettings::IniFormat);
    QCOMPARE(applied.value(QStringLiteral("listener/port")).toInt(), int(otherScope.port()));
    const HttpsTest::ClientReply reply = otherScope.privateLogin(otherPassword);
    QCOMPARE(reply.status, 200L);
    QVERIFY(InstalledService::tokenOf(reply).startsWith("sp_"));
    QCOMPARE(otherScope.privateLogin(InstalledService::privatePassword()).status, 401L);
    QCOMPARE(m_service->privateLogin(otherPassword, otherScope.port()).status, 0L);
    const QByteArray otherCert = ServiceTestSupport::readFile(otherScope.caFile());
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("ssl/my.cert"))), otherCert);
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("ssl/my.key"))),
             ServiceTestSupport::readFile(otherPublic + QStringLiteral("/ssl/my.key")));
    verifyAccountsFile(QStringLiteral("ssl/my.key"), 0600);
    verifyAccountsFile(QStringLiteral("ssl/my.cert"), 0644);
    struct stat record;
    QCOMPARE(::stat(QFile::encodeName(m_env->systemRoot() + QLatin1Char('/')
                                      + SettingsOwnerNotice::recordName())
                        .constData(),
                    &record),
             0);
    QCOMPARE(record.st_uid, uid_t(0));
    QCOMPARE(record.st_mode & 07777, mode_t(0644));
    QCOMPARE(SettingsOwnerNotice::otherOwner(m_env->systemRoot()), other.name());
    QCOMPARE(SettingsOwnerNotice::recordedPort(m_env->systemRoot()), int(otherScope.port()));

    // The same account's copy again, its public pair meanwhile replaced:
    // the service gets the pair that account's programs trust now.
    TestCertificate newer;
    QVERIFY(newer.generate(otherPublic + QStringLiteral("/ssl")));
    QVERIFY(other.giveTree(otherPublic));
    QVERIFY2(m_service->servicectl({QStringLiteral("-copy-ini"), otherPublic}, &output, nullptr,
                                   asOther)
                 == Exit::done,
             output.constData());
    const QByteArray newerCert = ServiceTestSupport::readFile(otherScope.caFile());
    QVERIFY(newerCert != otherCert);
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("ssl/my.cert"))), newerCert);
    verifyAccountsFile(QStringLiteral("ssl/my.cert"), 0644);

    output.clear();
    const QByteArray heldIni = ServiceTestSupport::readFile(systemScope(QStringLiteral("pylo.ini")));
    QCOMPARE(m_service->servicectl({QStringLiteral("-setup"), m_env->publicDir()}, &output),
             Exit::done);
    QVERIFY2(output.contains(SettingsOwnerNotice::text(other.name()).toUtf8()), output.constData());
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("pylo.ini"))), heldIni);
    QCOMPARE(SettingsOwnerNotice::recordedPort(m_env->systemRoot()), int(otherScope.port()));

    // The first account's Apply takes them back, with its pair.
    QVERIFY2(m_service->servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output)
                 == Exit::done,
             output.constData());
    QVERIFY(InstalledService::tokenOf(m_service->privateLogin(InstalledService::privatePassword()))
                .startsWith("sp_"));
    QCOMPARE(otherScope.privateLogin(otherPassword, m_service->port()).status, 0L);
    QVERIFY(SettingsOwnerNotice::otherOwner(m_env->systemRoot()).isEmpty());
    QCOMPARE(SettingsOwnerNotice::recordedPort(m_env->systemRoot()), int(m_service->port()));
}

namespace {
enum class HalfWay { SystemIniTooLarge, PairLeft, CertificateLeft };
}
Q_DECLARE_METATYPE(HalfWay)

void TestInstalledService::takeoverThatFailsHalfWayIsSetRight_data()
{
    QTest::addColumn<HalfWay>("halfWay");
    QTest::newRow("system ini larger than a copy reads") << HalfWay::SystemIniTooLarge;
    // What a copy leaves that fails once it wrote the pair (a full disk).
    QTest::newRow("taker's pair left") << HalfWay::PairLeft;
    QTest::newRow("taker's certificate left") << HalfWay::CertificateLeft;
}

// Root's settings are in force when another account's copy fails half-way:
// root's Apply then restarts the service with root's key pair again, so
// that root's certificate verifies it.
void TestInstalledService::takeoverThatFailsHalfWayIsSetRight()
{
    QFETCH(HalfWay, halfWay);
    ThrowAwayAccount other;
    QVERIFY2(other.isValid(), qPrintable(other.errorText()));
    const QString otherPublic = m_env->root() + QStringLiteral("/other");
    InstalledService otherScope(QString(), QString(), otherPublic);
    QVERIFY(otherScope.preparePublicScope());
    QVERIFY(other.giveTree(otherPublic));
    QProcessEnvironment asOther;
    asOther.insert(QStringLiteral("PKEXEC_UID"), QString::number(other.uid()));
    const QString ini = systemScope(QStringLiteral("pylo.ini"));
    const QByteArray iniBefore = ServiceTestSupport::readFile(ini);

    QByteArray output;
    if (halfWay == HalfWay::SystemIniTooLarge) {
        QFile grown(ini);
        QVERIFY(grown.open(QIODevice::Append));
        QVERIFY(grown.write(QByteArray(SystemScopeCopy::kSettingsLimit, '#')) > 0);
        grown.close();
        QCOMPARE(m_service->servicectl({QStringLiteral("-copy-ini"), otherPublic}, &output, nullptr,
                                       asOther),
                 Exit::failed);
        QVERIFY2(output.contains("larger than 1048576 bytes"), output.constData());
        QVERIFY(grown.resize(iniBefore.size()));
    } else {
        // Written in place: the files stay the service's account's.
        QStringList names{QStringLiteral("my.cert")};
        if (halfWay == HalfWay::PairLeft)
            names << QStringLiteral("my.key");
        for (const QString &name : names) {
            QFile left(systemScope(QStringLiteral("ssl/") + name));
            QVERIFY(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray taker =
                ServiceTestSupport::readFile(otherPublic + QStringLiteral("/ssl/") + name);
            QVERIFY(!taker.isEmpty());
            QCOMPARE(left.write(taker), qint64(taker.size()));
        }
    }
    QCOMPARE(ServiceTestSupport::readFile(ini), iniBefore);
    QVERIFY(SettingsOwnerNotice::otherOwner(m_env->systemRoot()).isEmpty());

    QVERIFY2(m_service->servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output)
                 == Exit::done,
             output.constData());
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("ssl/my.cert"))),
             ServiceTestSupport::readFile(m_service->caFile()));
    QCOMPARE(ServiceTestSupport::readFile(systemScope(QStringLiteral("ssl/my.key"))),
             ServiceTestSupport::readFile(m_env->publicDir() + QStringLiteral("/ssl/my.key")));
    verifyAccountsFile(QStringLiteral("ssl/my.key"), 0600);
    QCOMPARE(m_service->login(), 200L);
}

// An upgrade by rename: the program the service was started from is moved
// aside and the new one copied in its place. The instance left running is
// still the service, for root and for any other account: a start finds it
// running and leaves it, its pid file and what was published for it as they
// are; a stop ends it, and an uninstall then goes through.
void TestInstalledService::upgradeByRenameKeepsItInSight()
{
    const ThrowAwayAccount other;
    QVERIFY2(other.isValid(), qPrintable(other.errorText()));
    QVERIFY(QFile::rename(m_program, m_program + QStringLiteral(".old")));
    QVERIFY(QFile::copy(QStringLiteral(PYLO_SERVICE_PROGRAM), m_program));
    const QString state = m_env->root() + QStringLiteral("/state/pylo-kestrum-db-service");
    const QByteArray published = ServiceTestSupport::readFile(state + QStringLiteral(".running"));
    QVERIFY(!published.isEmpty());
    const QByteArray pidFile = QFile::encodeName(state + QStringLiteral(".pid"));
    struct stat before;
    QCOMPARE(::stat(pidFile.constData(), &before), 0);

    const QStringList query {InstalledService::serviceName(), QStringLiteral("-q")};
    QCOMPARE(m_service->servicectl(query), Exit::stateRunning);
    QCOMPARE(m_service->servicectl(query, nullptr, &other), Exit::stateRunning);

    QByteArray output;
    QCOMPARE(
        m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-s")}, &output),
        Exit::failed);
    QVERIFY2(output.contains("already running"), output.constData());
    QCOMPARE(ServiceTestSupport::readFile(state + QStringLiteral(".running")), published);
    struct stat after;
    QCOMPARE(::stat(pidFile.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    verifyServing("a start after the upgrade");
    QCOMPARE(m_service->servicectl(query), Exit::stateRunning);
    QCOMPARE(m_service->servicectl(query, nullptr, &other), Exit::stateRunning);

    QVERIFY2(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-t")}, &output)
                 == Exit::done,
             output.constData());
    QCOMPARE(m_service->pid(), pid_t(0));
    QCOMPARE(m_service->servicectl(query, nullptr, &other), Exit::stateStopped);
    QVERIFY2(m_service->servicectl({InstalledService::serviceName(), QStringLiteral("-u")}, &output)
                 == Exit::done,
             output.constData());
    QCOMPARE(m_service->servicectl(query), Exit::stateNotInstalled);
}

// A loaded machine: the real service started with a small share of one
// CPU takes longer to come up than the start waits for a service that does
// no work, but it works all along, so it is waited for, says so in its log,
// and serves a login once it is up. Only the service gets the small share:
// the tool, which watches it, is moved out of the way before the service's
// program runs. The share and the wait are chosen from the CPU time the
// same start took at full speed (as the tool counts it, in clock ticks):
// the start's work is spread over kSlowWorkMs, so each tick of it comes
// long after the last, and the wait outlasts the start pause and three of
// those ticks, but falls far short of the whole start (slowed down, the
// start takes more CPU time than at full speed, not less).
void TestInstalledService::startIsWaitedForOnALoadedMachine()
{
    constexpr qint64 kSlowWorkMs = 12000;
    constexpr qint64 kStartPauseMs = 2000;
    const qint64 tickMs = 1000 / ::sysconf(_SC_CLK_TCK);
    const qint64 startTicks = std::max<qint64>(1, ProcessProgress(m_instance).cpuTicks());
    const qint64 msPerTick = std::clamp<qint64>(kSlowWorkMs / startTicks, 500, 10000);
    // 1 ms of CPU time in each period: 1/tickMs of a tick.
    CpuQuotaGroup slow(1000, msPerTick * 1000 / tickMs);
    if (!slow.isValid())
        QSKIP("No cgroup with a CPU quota can be made here (no writable cpu controller)");
    const qint64 idleWaitMs = kStartPauseMs + 3 * msPerTick + 2000;
    qDebug() << "start at full speed:" << startTicks << "ticks; slow: one tick per" << msPerTick
             << "ms, idle wait" << idleWaitMs << "ms";
    const QString name = InstalledService::serviceName();
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-t")}), Exit::done);
    const QByteArray before = ServiceTestSupport::readFile(m_service->logPath());
    QProcessEnvironment slowStart;
    slowStart.insert(QStringLiteral("PYLO_SERVICECTL_START_MS"), QString::number(idleWaitMs));
    slowStart.insert(QStringLiteral("PYLO_SERVICECTL_STOP_BEFORE_RUN"), QStringLiteral("1"));
    QProcess tool;
    m_service->startServicectl(tool, {name, QStringLiteral("-s")}, nullptr, slowStart);
    QVERIFY(tool.waitForStarted());
    // Stopped by itself (state T) once the start is published.
    const auto toolState = [&tool] {
        const QByteArray stat = ServiceTestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(tool.processId()));
        return stat.mid(stat.lastIndexOf(')') + 2, 1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(toolState() == "T", 30000);
    QVERIFY(slow.take(m_service->publishedPid()));
    QElapsedTimer slowStartTime;
    slowStartTime.start();
    QCOMPARE(::kill(pid_t(tool.processId()), SIGCONT), 0);
    const bool ended = tool.waitForFinished(60000);
    qDebug() << "the slow start took" << slowStartTime.elapsed() << "ms";
    const QByteArray output = tool.readAllStandardOutput() + tool.readAllStandardError();
    const QByteArray added = ServiceTestSupport::readFile(m_service->logPath()).mid(before.size());
    QVERIFY2(ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == Exit::done,
             (output + added).constData());
    QVERIFY2(added.contains("The service reported running after "), added.constData());
    QCOMPARE(m_service->login(), 200L);
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-t")}), Exit::done);
}

// Root's start from a starter with a session key, an out-of-memory score of
// 700, one CPU and a timer slack of 0.5 s: the real service has the normal
// score, every CPU and the default slack, and serves a login. (That the key
// does not reach it, a probe in the service's place shows: tst_servicestart.)
void TestInstalledService::startsCleanOfItsStarter()
{
    cpu_set_t own;
    QCOMPARE(::sched_getaffinity(0, sizeof own, &own), 0);
    int firstCpu = 0;
    while (!CPU_ISSET(firstCpu, &own))
        ++firstCpu;
    const bool keys = keysAvailable();
    const QString name = InstalledService::serviceName();
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-t")}), Exit::done);
    m_service->setStarter([firstCpu, keys] { takeOnStartersPlace(firstCpu, keys); });
    QByteArray output;
    const int started = m_service->servicectl({name, QStringLiteral("-s")}, &output);
    m_service->setStarter({});
    QVERIFY2(started == Exit::done, output.constData());
    const pid_t pid = m_service->pid();
    QVERIFY(pid > 0);
    const auto procFile = [pid](const char *file) {
        return ServiceTestSupport::readFile(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)))
            .trimmed();
    };
    QCOMPARE(procFile("oom_score_adj"), QByteArray("0"));
    QCOMPARE(procFile("timerslack_ns"), QByteArray("50000"));
    cpu_set_t service;
    QCOMPARE(::sched_getaffinity(pid, sizeof service, &service), 0);
    cpu_set_t both;
    CPU_AND(&both, &own, &service);
    QVERIFY(CPU_EQUAL(&both, &own));
    QCOMPARE(m_service->login(), 200L);
}

// Root's start whose tool is killed (SIGKILL) as soon as the start is
// published: the real service comes up all the same and serves a login;
// every account's query finds it running, a second start refuses, and a
// stop and an uninstall go through.
void TestInstalledService::startWhoseStarterIsKilledServes()
{
    const ThrowAwayAccount other;
    QVERIFY2(other.isValid(), qPrintable(other.errorText()));
    const QString name = InstalledService::serviceName();
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-t")}), Exit::done);
    const QString state = m_env->root() + QStringLiteral("/state");
    const QString running = state + QStringLiteral("/pylo-kestrum-db-service.running");
    QVERIFY(!QFile::exists(running));
    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYLO_SERVICECTL_STATE"), state);
    starter.setProcessEnvironment(environment);
    starter.start(ServiceTestSupport::testProgram("service_servicectl_testprogram"),
                  {name, QStringLiteral("-s")});
    // Killed once the published process runs the program: a starter killed
    // before that leaves no start at all (tst_servicestart).
    const QString program = QFileInfo(m_program).canonicalFilePath();
    const auto programRuns = [&program] {
        const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::any_of(entries.begin(), entries.end(), [&program](const QString &entry) {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry)) == program;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(running) && programRuns(), 60000);
    QCOMPARE(::kill(pid_t(starter.processId()), SIGKILL), 0);
    QVERIFY(starter.waitForFinished(10000));
    QCOMPARE(starter.exitStatus(), QProcess::CrashExit);

    const QStringList query {name, QStringLiteral("-q")};
    QTRY_COMPARE_WITH_TIMEOUT(m_service->servicectl(query), Exit::stateRunning, 60000);
    QCOMPARE(m_service->servicectl(query, nullptr, &other), Exit::stateRunning);
    m_instance = m_service->pid();
    QVERIFY(m_instance > 0);
    QVERIFY2(m_service->waitForLogin(),
             ServiceTestSupport::readFile(m_service->logPath()).constData());
    QByteArray output;
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-s")}, &output), Exit::failed);
    QVERIFY2(output.contains("already running"), output.constData());
    verifyServing("a start whose starter was killed");
    QVERIFY2(m_service->servicectl({name, QStringLiteral("-t")}, &output) == Exit::done,
             output.constData());
    QCOMPARE(m_service->servicectl(query, nullptr, &other), Exit::stateStopped);
    QVERIFY2(m_service->servicectl({name, QStringLiteral("-u")}, &output) == Exit::done,
             output.constData());
    QCOMPARE(m_service->servicectl(query), Exit::stateNotInstalled);
}

// The service's account keeps a lock on the stopped service's pid file in a
// process whose memory map it keeps locked through a file system it serves:
// root's start and stop each refuse within the search's time, naming the
// process. Once it is gone, root's start starts the real service again,
// which serves a login.
void TestInstalledService::lockHolderWhoseMemoryMapWaits()
{
    verifyServing("installed and started");
    const QString name = InstalledService::serviceName();
    QCOMPARE(m_service->servicectl({name, QStringLiteral("-t")}), Exit::done);
    const QString folder = m_env->root() + QStringLiteral("/served");
    QVERIFY(QDir().mkdir(folder));
    StallingFileSystem served(folder, 2);
    if (!served.serving())
        QSKIP("This system lets no FUSE file system be mounted here");
    {
        // Released and reaped as it goes, whatever fails before.
        const StalledProcess holder(served, folder + QStringLiteral("/file"),
                                    m_env->root()
                                        + QStringLiteral("/state/pylo-kestrum-db-service.pid"),
                                    true, m_account->uid(), m_account->gid());
        QVERIFY(holder.pid() > 0);
        for (const auto &[option, refusal] :
             {std::pair {"-s", "nothing was started"}, {"-t", "held by a stranger"}}) {
            const QString fault = holder.refusalFault(
                [&](QByteArray &told) {
                    return m_service->servicectl({name, QString::fromLatin1(option)}, &told);
                },
                refusal, m_account->name());
            QVERIFY2(fault.isEmpty(),
                     qPrintable(QLatin1String(option) + QStringLiteral(": ") + fault));
        }
    }
    QVERIFY2(
        m_service->start(),
        (m_service->output() + ServiceTestSupport::readFile(m_service->logPath())).constData());
    m_instance = m_service->pid();
    verifyServing("a start once the holder is gone");
}

QTEST_GUILESS_MAIN(TestInstalledService)
#include "tst_installedservice.moc"

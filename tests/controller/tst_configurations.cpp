#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "common/ConfigHandler.h"
#include "service/ServiceInstanceLock.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {
const QString servicectl = QStringLiteral(PYLO_SERVICECTL_TEST);

QString publicIni(const TempEnvironment &env)
{
    return env.publicDir() + QStringLiteral("/pylo_public.ini");
}
}

// The panel on the test build of pylo-servicectl with the plain back end in
// a temporary folder; the service program is the idle test program.
class TestConfigurations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startCopiesTheIniIntoTheSystemScope();
    void startKeepsAnExistingSystemScopeDatabase();
    void failedStartCopyLocksThePanel();
    void applyWhileStoppedWritesBothInis();
    void applyWhileRunningRestartsWithTheNewSettings();

private:
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    QString m_stateFolder;
};

void TestConfigurations::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    m_env->setVariable("PYLO_SERVICECTL_STATE", QFile::encodeName(m_stateFolder));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    ServiceControlHelper *control = ServiceControlHelper::instance();
    control->setControlProgram(servicectl);
    control->setElevationProgram(QString());
    control->setTimeLimit(30000);
    QSettings ini(publicIni(*m_env), QSettings::IniFormat);
    ini.setValue(QStringLiteral("listener/port"), 8765);
    // As a fresh install of the test back end starts the service.
    ini.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Manual"));
}

void TestConfigurations::cleanup()
{
    const pid_t pid = ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
    if (pid != 0)
        ::kill(pid, SIGKILL);
    m_dialogs.reset();
    m_env.reset();
}

void TestConfigurations::startCopiesTheIniIntoTheSystemScope()
{
    Configurations panel;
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
    QVERIFY(panel.isReady());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("kept"));
}

void TestConfigurations::failedStartCopyLocksThePanel()
{
    // A folder in the ini's place makes the copy fail, also for root.
    QVERIFY(QDir().mkpath(ConfigHandler::systemScopeIniPath()));
    Configurations panel;
    QVERIFY(!panel.isReady());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QVERIFY(QFileInfo(ConfigHandler::systemScopeIniPath()).isDir());
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

void TestConfigurations::applyWhileStoppedWritesBothInis()
{
    Configurations panel;
    QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
    auto *enableAd = panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"));
    QVERIFY(enableAd);
    QSignalSpy sizes(&panel, &Configurations::sig_suggestedSizeChanged);
    enableAd->click();
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(sizes.at(0).at(0).toSize(), QSize(600, 460));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    ok->click();
    QVERIFY(!ok->isEnabled());
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::EnableAdCert), QStringLiteral("True"));
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
}

void TestConfigurations::applyWhileRunningRestartsWithTheNewSettings()
{
    Configurations panel;
    auto *status = panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"));
    QTRY_COMPARE(status->text(), QStringLiteral("Stopped"));
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisibleTo(&panel), 10000);
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    QCOMPARE(panel.pendingAction(), int(Configurations::Restart));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Stopped"), 10000);
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    // Started again after the pause, then shown running once it settled.
    QTRY_COMPARE_WITH_TIMEOUT(panel.pendingAction(), int(Configurations::None), 15000);
    QCOMPARE(status->text(), QStringLiteral("Running"));
    QCOMPARE(ServiceControlHelper::instance()->exec(ServiceCommand::QueryState, true), 2);
}

QTEST_MAIN(TestConfigurations)
#include "tst_configurations.moc"

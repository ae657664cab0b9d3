/*
 * Checks how the service-mode record is read from the public scope's ini, and how the service
 * certificate named there is installed as the REST client's CA file. initTestCase points
 * ConfigHandler at a temporary program folder and environment, so every write below lands in a
 * throw-away ini. The tests share that ini and the process-wide ConfigHandler, DaemonSettings and
 * CurlReqManager state. instanceIsReadOnce depends on no earlier test having called
 * DaemonSettings::instance().
 */
#include "app/servicelink/DaemonSettings.h"
#include "app/servicelink/ServiceCertificateTrust.h"

#include "common/ConfigHandler.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The mode record read from the public scope's ini, and the trust in the
// service's certificate named there.
class TestDaemonSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        QVERIFY(m_programFolder.isValid());
        // Without this folder, ConfigHandler would not find the ini; iniExists confirms it did.
        ConfigHandler::setProgramFolder(m_programFolder.path());
        QVERIFY(ConfigHandler::instance()->iniExists());
    }

    void fields_data()
    {
        QTest::addColumn<QString>("enable");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<int>("expectedInterval");
        // Only the exact text "False" selects local mode. The next two rows show that "false" and
        // "FALSE" count as service mode.
        QTest::newRow("local mode") << "False" << "8080" << "1000" << false << 8080 << 1000;
        QTest::newRow("lower-case false is service mode") << "false" << "8081" << "500" << true << 8081 << 500;
        QTest::newRow("upper-case FALSE is service mode") << "FALSE" << "1" << "0" << true << 1 << 0;
        QTest::newRow("True") << "True" << "9000" << "2000" << true << 9000 << 2000;
        // A port that is not a number reads as 0, and so does an interval such as "1s".
        QTest::newRow("port no number") << "True" << "eighty" << "1000" << true << 0 << 1000;
        QTest::newRow("interval no number") << "False" << "8080" << "1s" << false << 8080 << 0;
    }

    void fields()
    {
        QFETCH(QString, enable);
        QFETCH(QString, port);
        QFETCH(QString, interval);
        ConfigHandler *config = ConfigHandler::instance();
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, enable));
        // The host is the same in every row and is copied through unchanged.
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonHost, QStringLiteral("db.example")));
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonPort, port));
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonKeepAliveInterval, interval));

        // read parses the current ini each time, unlike instance, so each data row sees its own
        // values.
        const DaemonSettings settings = DaemonSettings::read(*config);
        QTEST(settings.enabled, "enabled");
        QCOMPARE(settings.host, QStringLiteral("db.example"));
        QTEST(settings.port, "expectedPort");
        QTEST(settings.keepAliveInterval, "expectedInterval");
    }

    // The record is read once; later ini changes wait for the next start.
    void instanceIsReadOnce()
    {
        ConfigHandler *config = ConfigHandler::instance();
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonPort, QStringLiteral("7001")));
        // The first call caches the record. fields only uses read, so this is the first time a
        // record is cached.
        const DaemonSettings &first = DaemonSettings::instance();
        QVERIFY(!first.enabled);
        QCOMPARE(first.port, 7001);
        QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("True")));
        // Still local mode, and still the same object at the same address, although the ini now
        // says "True".
        QVERIFY(!DaemonSettings::instance().enabled);
        QCOMPARE(&DaemonSettings::instance(), &first);
    }

    // A relative certificate name is taken from the ini's folder.
    void trustsTheIniCertificate()
    {
        const QString iniFolder = QFileInfo(ConfigHandler::path(false)).absolutePath();
        QVERIFY(QDir(iniFolder).mkpath(QStringLiteral("certs")));
        TestCertificate certificate;
        // The generated files land in the ini folder's certs subfolder under the name "service",
        // matching the relative name written next.
        QVERIFY2(certificate.generate(iniFolder + QStringLiteral("/certs"), QStringLiteral("service")),
                 qPrintable(certificate.errorText()));
        QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::sslCertFile,
                                                    QStringLiteral("certs/service.cert")));
        // Cleared so that the value seen afterwards can only have come from install.
        CurlReqManager::setCaFile(QString());

        // The relative ini value resolves against the ini's folder and gives the absolute file
        // path.
        QCOMPARE(ServiceCertificateTrust::certificatePath(),
                 QFileInfo(certificate.certFile()).absoluteFilePath());
        QVERIFY(ServiceCertificateTrust::install());
        QCOMPARE(CurlReqManager::caFile(), QFileInfo(certificate.certFile()).absoluteFilePath());
    }

    void missingCertificateChangesNothing()
    {
        // A known CA file is set first, to show that a failed install leaves it in place.
        CurlReqManager::setCaFile(QStringLiteral("/kept.pem"));
        QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::sslCertFile,
                                                    QStringLiteral("certs/absent.cert")));
        // The named file does not exist, so install reports false.
        QVERIFY(!ServiceCertificateTrust::install());
        QCOMPARE(CurlReqManager::caFile(), QStringLiteral("/kept.pem"));
    }

private:
    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
};

QTEST_GUILESS_MAIN(TestDaemonSettings)
#include "tst_daemonsettings.moc"

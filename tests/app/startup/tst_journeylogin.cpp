#include "tests/app/startup/ProgramDriver.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kDownForMs = 10000;

struct Arrival
{
    qint64 atMs;
    QByteArray path;
};
}

// The login dialog of the management program, run through the program's
// own start-up, while nothing answers at the service's address for ten
// seconds: the connections that reach the address are the judge.
class TestJourneyLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void serviceDownIsTestedOnceASecond();

private:
    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
    TestCertificate m_certificate;
    ScriptedHttpsServer m_address;
};

void TestJourneyLogin::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid() && m_programFolder.isValid());
    QVERIFY(m_certificate.generate(m_env->root()));
    ConfigHandler::setProgramFolder(m_programFolder.path());
    // Whatever arrives is cut off before an answer, as when the service
    // behind the address has gone.
    QVERIFY(m_address.start(m_certificate.certFile(), m_certificate.keyFile()));
    m_address.setScript({ScriptedHttpsServer::Behaviour::CloseAfterHeaders, 200, QByteArray(), 0, 1});
    ConfigHandler *config = ConfigHandler::instance();
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("True")));
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonHost, QStringLiteral("127.0.0.1")));
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonPort, QString::number(m_address.serverPort())));
    QVERIFY(config->setValue(ConfigHandlerKey::sslCertFile, m_certificate.certFile()));
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(ServiceCertificateTrust::install());
}

void TestJourneyLogin::cleanupTestCase()
{
    CurlReqManager::shutdown();
}

// The status page tests the service once a second, however the page is
// chosen meanwhile (a test's answer, the power-user search that fails); the
// administrator then closes the dialog.
void TestJourneyLogin::serviceDownIsTestedOnceASecond()
{
    QElapsedTimer clock;
    QList<Arrival> arrivals;
    connect(&m_address, &ScriptedHttpsServer::requestReceived, this, [&] {
        arrivals.append({clock.elapsed(), m_address.requests().last().target.split('?').first()});
    });
    ProgramDriver program;
    QString page;
    clock.start();
    QVERIFY(!program.runLogin([&](login &dialog) {
        QTest::qWait(kDownForMs);
        page = ProgramDriver::page(dialog);
        dialog.findChild<QPushButton *>(QStringLiteral("btnExit"))->click();
        return dialog.result();
    }));
    QCOMPARE(page, QStringLiteral("pgConnectionStatus"));

    QList<qint64> tests;
    for (const Arrival &arrival : std::as_const(arrivals)) {
        if (arrival.atMs <= kDownForMs && arrival.path.endsWith("/Manage"))
            tests.append(arrival.atMs);
    }
    QVERIFY2(tests.size() >= 8 && tests.size() <= kDownForMs / 1000 + 1,
             qPrintable(QStringLiteral("%1 tests").arg(tests.size())));
    for (qsizetype i = 1; i < tests.size(); ++i)
        QVERIFY2(tests.at(i) - tests.at(i - 1) >= 950,
                 qPrintable(QStringLiteral("tests at %1 and %2 ms").arg(tests.at(i - 1)).arg(tests.at(i))));
}

QTEST_MAIN(TestJourneyLogin)
#include "tst_journeylogin.moc"

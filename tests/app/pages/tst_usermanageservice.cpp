/*
 * Drives the user-management page in local mode to add a user, then starts the service program on
 * the same configuration and signs that user in over HTTPS. initTestCase starts the local fixture
 * with the shared log. The test then fills the ini with a free port and a generated certificate,
 * and waits for the service to listen. Only then does it log in twice through restLogin.
 * cleanupTestCase shuts the REST client down before it stops the child process.
 */
#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/pages/usermanage.h"
#include "model/StatusCodes.h"
#include "restclient/CurlReqManager.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/RemoteStorageAccess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

#include <memory>

using namespace QueueTest;

namespace {
// Milliseconds allowed for every wait in this file, both in restLogin and in the test.
constexpr int kWait = 15000;

// One REST login against the service: its status, 1 when none came.
int restLogin(const QString &name, const QString &password)
{
    RemoteStorageAccess access(QStringLiteral("127.0.0.1"));
    // 1 is the "no answer yet" mark. The result callback overwrites it with the error code, where
    // 0 means success.
    int status = 1;
    struct Answer
    {
        // self is the address of status, passed in as the callback's context on the next line.
        static void onResult(void *self, const DataGetRequest &, int error) { *static_cast<int *>(self) = error; }
    };
    access.accessCtx()->setResultCallback({&Answer::onResult, &status});
    // If the request cannot be set up, 1 is returned at once and nothing is executed.
    if (access.authenticate(name, password) != 0)
        return 1;
    access.accessCtx()->execute(0);
    // Spins the event loop until the callback has changed status or kWait runs out. A timeout also
    // yields 1.
    const bool answered = QTest::qWaitFor([&] { return status != 1; }, kWait);
    return answered ? status : 1;
}
}

// A user added on the page in local mode signs in over REST to a real
// PyloDBService working on the same database.
class TestUserManageService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void addedLocalUserSignsInOverRest();

private:
    LocalModeFixture m_local;
    Log m_log;
    TestCertificate m_certificate;
    ChildProcess m_service;
};

void TestUserManageService::initTestCase()
{
    QVERIFY(m_local.start(&m_log));
}

void TestUserManageService::cleanupTestCase()
{
    CurlReqManager::shutdown();
    if (m_service.isRunning())
        QCOMPARE(m_service.stop(), 0);
}

void TestUserManageService::addedLocalUserSignsInOverRest()
{
    usermanage page;
    auto *table = page.findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    // The refresh goes through the sequential queue, so the table is only checked once the queue
    // is idle. A fresh database lists no users.
    QCOMPARE(page.refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }, kWait));
    QCOMPARE(table->rowCount(), 0);

    ScriptedDialogs dialogs;
    // Answers the dialog that btnAdd opens. It types into each line edit by object name and then
    // accepts. The returned result is the accepted code.
    dialogs.answerDialogs([](QDialog &dialog) {
        const QList<QPair<const char *, QString>> fields{{"leUserName", "op1"},
                                                          {"leDefaultPw", "Op1Passw0rd"},
                                                          {"leConfirmPw", "Op1Passw0rd"},
                                                          {"leDescription", "Operator"}};
        for (const auto &field : fields)
            QTest::keyClicks(dialog.findChild<QLineEdit *>(QLatin1String(field.first)), field.second);
        dialog.accept();
        return dialog.result();
    });
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("btnAdd")), Qt::LeftButton);
    // The new row appears only after the queued write and the list reload finish, so it is polled
    // for.
    QVERIFY(QTest::qWaitFor([&] { return table->rowCount() == 1; }, kWait));
    QCOMPARE(table->item(0, usermanage::kColumnName)->text(), QStringLiteral("op1"));

    const QString program = QStringLiteral(PYLO_SERVICE_PROGRAM);
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY(m_certificate.generate(m_local.env->root()));
    const quint16 port = ChildProcess::freePort();
    {
        // The block scope destroys the QSettings after the explicit sync, before the service is
        // started.
        const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
        ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
        ini->setValue(QStringLiteral("listener/port"), QString::number(port));
        ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
        ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
        // The daemon port is set to the listener's port so that the client's servicePort, checked
        // next, points at the service.
        ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(port));
        QVERIFY(ConfigHandler::syncSettings(*ini));
    }
    QCOMPARE(DataStorageCommand::servicePort(), int(port));
    QVERIFY(m_service.start(program, {QStringLiteral("enable_debug")}));
    // The service gets 30 s to open the port. On failure, the message shows the last 4000 bytes of
    // its output.
    QVERIFY2(m_service.waitForPort(port, 30000), m_service.output().right(4000).constData());
    // Makes the REST client accept the service's generated certificate.
    CurlReqManager::setCaFile(m_certificate.certFile());

    QCOMPARE(restLogin(QStringLiteral("op1"), QStringLiteral("Op1Passw0rd")), 0);
    // A wrong password must come back as Unauthorized, not as the "no answer" value 1.
    QCOMPARE(restLogin(QStringLiteral("op1"), QStringLiteral("Wr0ngPassword")), int(StorageStatus::Unauthorized));
}

QTEST_MAIN(TestUserManageService)
#include "tst_usermanageservice.moc"

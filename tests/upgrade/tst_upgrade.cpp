#include "tests/support/TempEnvironment.h"
#include "tests/upgrade/FakeLauncher.h"
#include "tests/support/MessageBoxAnswerer.h"
#include "tests/upgrade/UpdateTestServer.h"
#include "upgrade/CUpgrade.h"
#include "upgrade/UpgradeDialog.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

const QString kVersionPath = QStringLiteral("/api/application/update/16/v1.2.3?param=WIN");
const QByteArray kInstaller = QByteArray("installer ").repeated(2000);
const QByteArray kOffer = "{ \"Info_id\" : 7, \"Version\" : \"v2.0.0\", \"AppName\" : "
                          "\"PyloSetup.exe\", \"AppSize\" : 20000 }";

class RecordingDelegate : public CUpgrade::PrepareInstallDelegate
{
public:
    void prepareInstall() override
    {
        ++prepared;
        readyWhenPrepared = installerReady();
    }
    void installNotStarted() override { ++notStarted; }

    int prepared = 0;
    int notStarted = 0;
    bool readyWhenPrepared = false;
};

UpgradeDialog *openDialog()
{
    return qobject_cast<UpgradeDialog *>(QApplication::activeModalWidget());
}

// Acts on the open upgrade dialog from the event loop while showDialog runs
// it modally: each step runs once its condition holds.
class DialogDriver
{
public:
    struct Step
    {
        std::function<bool(UpgradeDialog *)> ready;
        std::function<void(UpgradeDialog *)> act;
    };

    explicit DialogDriver(QList<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { _tick(); });
        m_timer.start();
    }

    int done() const { return m_done; }

private:
    void _tick()
    {
        UpgradeDialog *dialog = openDialog();
        if (!dialog || m_done >= m_steps.size() || !m_steps.at(m_done).ready(dialog))
            return;
        // The action may run a nested loop; count it done first.
        const Step step = m_steps.at(m_done++);
        step.act(dialog);
    }

    QList<Step> m_steps;
    QTimer m_timer;
    int m_done = 0;
};

QPushButton *actionButton(UpgradeDialog *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("actionButton"));
}

bool always(UpgradeDialog *) { return true; }

// Presses the action button to download the offer, again once the download
// gives the button back (after `onDownloaded` looked at the dialog), and once
// more to install.
QList<DialogDriver::Step> downloadThenInstall(
    const std::function<void(UpgradeDialog *)> &onDownloaded = [](UpgradeDialog *) {})
{
    return {
        {[](UpgradeDialog *dialog) { return dialog->actionState() == 0; },
         [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }},
        {[](UpgradeDialog *dialog) { return actionButton(dialog)->isEnabled(); },
         [onDownloaded](UpgradeDialog *dialog) {
             onDownloaded(dialog);
             actionButton(dialog)->click();
         }},
        {[](UpgradeDialog *dialog) { return dialog->actionState() == 2; },
         [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }},
    };
}

} // namespace

class TestUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryOfferSignalsAvailable();
    void checkWhileBusyQueuesNothing();
    void storedAnswerIsHeldAndServed();
    void answerReadWhileQueriesRun();
    void statesWithoutDialogShowNothing_data();
    void statesWithoutDialogShowNothing();
    void stateAvailableAlsoWithDialog();
    void failureWithDialogShowsOneBoxAndCloses_data();
    void failureWithDialogShowsOneBoxAndCloses();
    void secondShowDialogReturnsAtOnce();
    void downloadAndInstallThroughDialog();
    void failedDownloadClosesDialog();
    void delegateGatesInstall();
    void delegateHearsWhenInstallerNotStarted();

private:
    void _makeUpgrade(bool launcherAccepts = true);
    void _serveInstaller(const QByteArray &md5Answer);
    bool _queryOffer();

    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<UpdateTestServer> m_server;
    std::unique_ptr<CUpgrade> m_upgrade;
    std::shared_ptr<FakeLauncher> m_launcher;
    std::unique_ptr<QWidget> m_parent;
};

void TestUpgrade::initTestCase()
{
    QApplication::setApplicationDisplayName(QStringLiteral("Pylo Kestrum DB Server"));
}

void TestUpgrade::init()
{
    m_env = std::make_unique<TempEnvironment>();
    m_env->setVariable("HOME", m_env->root().toLocal8Bit());
    m_server = std::make_unique<UpdateTestServer>();
    QVERIFY(m_server->start());
    m_server->setAnswer(kVersionPath, UpdateTestAnswer{200, kOffer, {}, UpdateTestAnswer::Complete});
    m_parent = std::make_unique<QWidget>();
}

void TestUpgrade::cleanup()
{
    m_upgrade.reset();
    m_parent.reset();
    m_server.reset();
    m_env.reset();
}

void TestUpgrade::_makeUpgrade(bool launcherAccepts)
{
    CUpgrade::Options options;
    options.server.productionHost = m_server->base(QStringLiteral("localhost"));
    options.server.productionFallback = m_server->base();
    options.server.requestTimeoutMs = 20000;
    options.sslConfiguration = m_server->trustingConfiguration();
    m_launcher = std::make_shared<FakeLauncher>(launcherAccepts);
    options.launcher = m_launcher;
    options.downloadFolder = m_env->publicDir() + QStringLiteral("/Pylo/Upgrade");
    m_upgrade = std::make_unique<CUpgrade>(options);
}

void TestUpgrade::_serveInstaller(const QByteArray &md5Answer)
{
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"),
                        UpdateTestAnswer{200, md5Answer, {}, UpdateTestAnswer::Complete});
    m_server->setAnswer(QStringLiteral("/api/download/file/7"),
                        UpdateTestAnswer{200,
                                         kInstaller,
                                         {{"Content-Disposition", "attachment; filename=\"PyloSetup.exe\""}},
                                         UpdateTestAnswer::Complete});
}

bool TestUpgrade::_queryOffer()
{
    QSignalSpy available(m_upgrade.get(), &CUpgrade::sigUpgradeAvailable);
    return m_upgrade->checkForUpgrade(QStringLiteral("v1.2.3"), false) == 0 && available.wait(30000)
        && available.count() == 1;
}

void TestUpgrade::queryOfferSignalsAvailable()
{
    _makeUpgrade();
    QVERIFY(_queryOffer());
    QCOMPARE(m_server->requests(), QStringList({kVersionPath}));
    QCOMPARE(m_upgrade->upgradeInfoJson(), QString::fromUtf8(kOffer));
}

void TestUpgrade::checkWhileBusyQueuesNothing()
{
    UpdateTestAnswer stall;
    stall.mode = UpdateTestAnswer::Stall;
    m_server->setAnswer(kVersionPath, stall);
    _makeUpgrade();
    QSignalSpy received(m_server.get(), &UpdateTestServer::requestReceived);
    QCOMPARE(m_upgrade->checkForUpgrade(QStringLiteral("v1.2.3"), false), 0);
    QVERIFY(received.wait(30000));

    QCOMPARE(m_upgrade->checkForUpgrade(QStringLiteral("v1.2.3"), false), -1);
    m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, QString::fromUtf8(kOffer));
    QCOMPARE(m_upgrade->upgradeInfoJson(), QString());
}

void TestUpgrade::storedAnswerIsHeldAndServed()
{
    _makeUpgrade();
    QSignalSpy available(m_upgrade.get(), &CUpgrade::sigUpgradeAvailable);
    m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, QString::fromUtf8(kOffer));
    QCOMPARE(m_upgrade->upgradeInfoJson(), QString::fromUtf8(kOffer));
    QCoreApplication::processEvents();
    QCOMPARE(available.count(), 0);

    // The dialog shows the stored offer.
    DialogDriver driver({{always, [](UpgradeDialog *dialog) {
                              QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(),
                                       QStringLiteral("v2.0.0"));
                              dialog->close();
                          }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 1);
    QVERIFY(!openDialog());

    // No JSON: nothing held.
    m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, QStringLiteral("garbage"));
    QCOMPARE(m_upgrade->upgradeInfoJson(), QString());
}

// The held answer and the installer check are read while the worker's
// thread replaces them; every read sees either nothing or the whole answer.
void TestUpgrade::answerReadWhileQueriesRun()
{
    _makeUpgrade();
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    std::atomic_bool stop{false};
    std::atomic_int reads{0};
    std::atomic_int torn{0};
    const QString offer = QString::fromUtf8(kOffer);
    std::thread reader([&] {
        while (!stop) {
            const QString json = m_upgrade->upgradeInfoJson();
            if (!json.isEmpty() && json != offer)
                ++torn;
            if (delegate->installerReady())
                ++torn;
            ++reads;
        }
    });
    bool answered = true;
    for (int round = 0; round < 40 && answered; ++round) {
        answered = _queryOffer();
        m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, offer);
    }
    stop = true;
    reader.join();
    QVERIFY(answered);
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
    QCOMPARE(m_upgrade->upgradeInfoJson(), offer);
}

void TestUpgrade::statesWithoutDialogShowNothing_data()
{
    QTest::addColumn<int>("state");
    for (int state : {10, 12, 13, 14, 15})
        QTest::addRow("%d", state) << state;
}

void TestUpgrade::statesWithoutDialogShowNothing()
{
    QFETCH(int, state);
    _makeUpgrade();
    QSignalSpy available(m_upgrade.get(), &CUpgrade::sigUpgradeAvailable);
    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    MessageBoxAnswerer answerer(QMessageBox::Ok);

    QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, state));
    QCoreApplication::processEvents();
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(available.count(), 0);
    QCOMPARE(closes.count(), 0);
}

void TestUpgrade::stateAvailableAlsoWithDialog()
{
    _makeUpgrade();
    QSignalSpy available(m_upgrade.get(), &CUpgrade::sigUpgradeAvailable);
    QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, 11));
    QCOMPARE(available.count(), 1);

    int whileOpen = -1;
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, 11));
                              whileOpen = available.count();
                              dialog->close();
                          }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(whileOpen, 2);
}

void TestUpgrade::failureWithDialogShowsOneBoxAndCloses_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("downloading");
    QTest::newRow("12, offer view") << 12 << false;
    QTest::newRow("15, downloading view") << 15 << true;
    QTest::newRow("14, downloading view") << 14 << true;
}

void TestUpgrade::failureWithDialogShowsOneBoxAndCloses()
{
    QFETCH(int, state);
    QFETCH(bool, downloading);

    // The download that the click starts never ends by itself.
    UpdateTestAnswer stall;
    stall.mode = UpdateTestAnswer::Stall;
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), stall);
    _makeUpgrade();
    m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, QString::fromUtf8(kOffer));
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              if (downloading)
                                  actionButton(dialog)->click();
                              QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState",
                                                        Qt::QueuedConnection, Q_ARG(int, state));
                          }}});
    m_upgrade->showDialog(m_parent.get());

    QCOMPARE(driver.done(), 1);
    // Only the failure box, no abort question.
    QCOMPARE(answerer.texts(), QStringList({QStringLiteral("Fail")}));
    QCOMPARE(answerer.titles(), QStringList({QStringLiteral("Pylo Kestrum DB Server")}));
    QCOMPARE(answerer.icons().first(), QMessageBox::Critical);
    QCOMPARE(answerer.parents().first(), m_parent.get());
    QVERIFY(!openDialog());
}

void TestUpgrade::secondShowDialogReturnsAtOnce()
{
    _makeUpgrade();
    int dialogsWhileOpen = 0;
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              m_upgrade->showDialog(m_parent.get());
                              dialogsWhileOpen = m_parent->findChildren<UpgradeDialog *>().size();
                              dialog->close();
                          }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 1);
    QCOMPARE(dialogsWhileOpen, 1);
    QVERIFY(m_parent->findChildren<UpgradeDialog *>().isEmpty());
}

void TestUpgrade::downloadAndInstallThroughDialog()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade();
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    QString progressText;
    DialogDriver driver(downloadThenInstall([&](UpgradeDialog *dialog) {
        progressText = dialog->findChild<QLabel *>(QStringLiteral("progressLabel"))->text();
    }));
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 3);
    QCOMPARE(progressText, QStringLiteral("100%  (20000 / 20000)"));

    QVERIFY(closes.wait(30000));
    QCOMPARE(closes.first().first().toInt(), 0);
    QCOMPARE(m_launcher->opened(),
             QStringList({m_env->publicDir() + QStringLiteral("/Pylo/Upgrade/PyloSetup.exe")}));
}

void TestUpgrade::failedDownloadClosesDialog()
{
    _serveInstaller(QByteArray(32, 'a'));
    _makeUpgrade();
    QVERIFY(_queryOffer());

    MessageBoxAnswerer answerer(QMessageBox::Ok);
    DialogDriver driver({{always, [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(answerer.texts(), QStringList({QStringLiteral("Fail")}));
    QVERIFY(m_launcher->opened().isEmpty());
}

void TestUpgrade::delegateGatesInstall()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade();
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    QVERIFY(!delegate->installerReady());
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    DialogDriver driver(downloadThenInstall());
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 3);
    QCOMPARE(delegate->prepared, 1);
    QVERIFY(delegate->readyWhenPrepared);

    // Nothing was queued to start; the delegate goes on by itself.
    QCoreApplication::processEvents();
    QVERIFY(closes.isEmpty());
    QVERIFY(m_launcher->opened().isEmpty());
    delegate->continueInstall();
    QVERIFY(closes.wait(30000));
    QCOMPARE(closes.first().first().toInt(), 0);
    QCOMPARE(m_launcher->opened().size(), 1);
    QCOMPARE(delegate->notStarted, 0);
}

void TestUpgrade::delegateHearsWhenInstallerNotStarted()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade(false);
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    DialogDriver driver(downloadThenInstall());
    m_upgrade->showDialog(m_parent.get());
    delegate->continueInstall();

    QVERIFY(closes.wait(30000));
    QCOMPARE(closes.first().first().toInt(), 500);
    // The service is put back before the application ends.
    QCOMPARE(delegate->notStarted, 1);
}

QTEST_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
#include "moc_UpdateTestServer.cpp"

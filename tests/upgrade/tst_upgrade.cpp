/*
 * Tests the update facade end to end against a local HTTPS server: each test builds a CUpgrade
 * whose production host and fallback both point at UpdateTestServer and trust its throw-away
 * certificate, then queries the offer, stores one, or feeds states in directly. The modal dialog
 * is driven by DialogDriver, a 5 ms timer that runs scripted steps against the active modal widget
 * while showDialog blocks, so each dialog test builds its driver before calling showDialog and
 * checks done() after it returns. Warning boxes reach _onWarningBox, which records each one with
 * the count of close requests seen so far; MessageBoxAnswerer answers the other message boxes and
 * reports what they showed. Launchers are either a FakeLauncher, whose opened() lists the paths it
 * was given, or a DesktopUpgradeLauncher running a generated shell script as the desktop handler.
 */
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
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The query names the platform the program runs on.
const QString kVersionPath = QStringLiteral("/api/application/update/16/v1.2.3?param=LINUX");
// "installer " is 10 bytes, so 2000 repeats give 20000 bytes, the AppSize in kOffer and the total
// the progress label must show.
const QByteArray kInstaller = QByteArray("installer ").repeated(2000);
// Info_id 7 is the id the download answers are registered under, as /api/download/md5/7 and
// /api/download/file/7.
const QByteArray kOffer = "{ \"Info_id\" : 7, \"Version\" : \"v2.0.0\", \"AppName\" : "
                          "\"PyloSetup.exe\", \"AppSize\" : 20000 }";

// Delegate that counts the calls it gets and keeps the last not-started text; the tests poll these
// fields after the dialog returns.
class RecordingDelegate : public CUpgrade::PrepareInstallDelegate
{
public:
    void prepareInstall() override
    {
        ++prepared;
        // Captures installerReady() at the moment of the call, so a test can check the installer
        // was already verified before preparation was asked for.
        readyWhenPrepared = installerReady();
    }
    void installNotStarted(const QString &text) override
    {
        ++notStarted;
        message = text;
    }

    int prepared = 0;
    int notStarted = 0;
    QString message;
    bool readyWhenPrepared = false;
};

UpgradeDialog *openDialog()
{
    // Only the topmost modal widget counts: while a message box sits over the dialog the cast
    // yields null, so the driver waits until the box is gone.
    return qobject_cast<UpgradeDialog *>(QApplication::activeModalWidget());
}

// Acts on the open upgrade dialog from the event loop while showDialog runs
// it modally: each step runs once its condition holds.
class DialogDriver
{
public:
    // A step whose act runs on the first tick at which ready returns true for the open dialog;
    // later steps wait for earlier ones.
    struct Step
    {
        std::function<bool(UpgradeDialog *)> ready;
        std::function<void(UpgradeDialog *)> act;
    };

    // The timer starts at once and keeps polling every 5 ms, so the steps can run as soon as
    // showDialog's modal loop puts the dialog up.
    explicit DialogDriver(QList<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { _tick(); });
        m_timer.start();
    }

    // Number of steps whose action has started; comparing it with the step count after showDialog
    // returns proves each scripted step happened.
    int done() const { return m_done; }

private:
    void _tick()
    {
        UpgradeDialog *dialog = openDialog();
        // Returns quietly when no dialog is up, every step has run, or the current step is not
        // ready yet; the next tick tries again.
        if (!dialog || m_done >= m_steps.size() || !m_steps.at(m_done).ready(dialog))
            return;
        // The action may run a nested loop; count it done first.
        const Step step = m_steps.at(m_done++);
        // A click here can open a message box with its own loop, during which further ticks fire;
        // with m_done already advanced they look at the next step, not this one again.
        step.act(dialog);
    }

    QList<Step> m_steps;
    QTimer m_timer;
    int m_done = 0;
};

QPushButton *actionButton(UpgradeDialog *dialog)
{
    // Looked up by object name on each call, so it returns null if the dialog has no child of that
    // name.
    return dialog->findChild<QPushButton *>(QStringLiteral("actionButton"));
}

// Ready condition for a step that should act as soon as any upgrade dialog is open.
bool always(UpgradeDialog *) { return true; }

// Presses the action button to download the offer, again once the download
// gives the button back (after `onDownloaded` looked at the dialog), and once
// more to install.
QList<DialogDriver::Step> downloadThenInstall(
    const std::function<void(UpgradeDialog *)> &onDownloaded = [](UpgradeDialog *) {})
{
    // The first step waits for action state 0 and the third for state 2; the middle step waits
    // only for the button to be enabled again, which the download ends.
    return {
        {[](UpgradeDialog *dialog) { return dialog->actionState() == 0; },
         [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }},
        {[](UpgradeDialog *dialog) { return actionButton(dialog)->isEnabled(); },
         [onDownloaded](UpgradeDialog *dialog) {
             // Runs before the second click, so a test can read the dialog or alter the downloaded
             // file between the download and the install.
             onDownloaded(dialog);
             actionButton(dialog)->click();
         }},
        {[](UpgradeDialog *dialog) { return dialog->actionState() == 2; },
         [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }},
    };
}

} // namespace

// QtTest runs init before and cleanup after every slot; each _data slot supplies the rows for the
// slot of the same name.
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
    void manualInstallIsToldBeforeTheEnd();
    void missingOrChangedInstallerIsTold_data();
    void missingOrChangedInstallerIsTold();
    void handlerExitStatusDecidesTheStart_data();
    void handlerExitStatusDecidesTheStart();

private:
    void _makeUpgrade(bool launcherAccepts = true);
    void _makeUpgrade(std::shared_ptr<UpgradeLauncher> launcher);
    void _onWarningBox(const QString &title, const QString &text);
    void _serveInstaller(const QByteArray &md5Answer);
    bool _queryOffer();

    // Fresh per test: created in init or _makeUpgrade and released in cleanup.
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<UpdateTestServer> m_server;
    std::unique_ptr<CUpgrade> m_upgrade;
    // Stays null in the tests that hand a DesktopUpgradeLauncher in, which is why _onWarningBox
    // checks it.
    std::shared_ptr<FakeLauncher> m_launcher;
    std::unique_ptr<QWidget> m_parent;

    // The warning boxes shown, and how often the facade had asked to end
    // the application by the time each one was closed.
    struct Box
    {
        QString title;
        QString text;
        // Value of m_closes when the box returned; 0 shows the application was asked to end only
        // after the box was closed.
        int closesWhileOpen;
    };
    QList<Box> m_boxes;
    // Counts sigCloseMainApp emissions through the connection made in _makeUpgrade.
    int m_closes = 0;
};

void TestUpgrade::initTestCase()
{
    // The tests expect every box title to equal this display name.
    QApplication::setApplicationDisplayName(QStringLiteral("Pylo Kestrum DB Server"));
}

void TestUpgrade::init()
{
    m_env = std::make_unique<TempEnvironment>();
    // Points HOME at the temporary root, so anything resolved from HOME during a test lands inside
    // the throw-away tree.
    m_env->setVariable("HOME", m_env->root().toLocal8Bit());
    m_server = std::make_unique<UpdateTestServer>();
    QVERIFY(m_server->start());
    // Default answer for the version query; tests that need another answer replace it before
    // building the facade.
    m_server->setAnswer(kVersionPath, UpdateTestAnswer{200, kOffer, {}, UpdateTestAnswer::Complete});
    m_parent = std::make_unique<QWidget>();
    m_boxes.clear();
    m_closes = 0;
}

void TestUpgrade::cleanup()
{
    // The facade goes first, before the parent widget its dialog uses, the server it talks to and
    // the folder it downloads into.
    m_upgrade.reset();
    m_parent.reset();
    m_server.reset();
    m_env.reset();
}

void TestUpgrade::_makeUpgrade(bool launcherAccepts)
{
    // Kept in m_launcher as well as handed to the facade, so the test can read what the launcher
    // opened and which thread called it.
    m_launcher = std::make_shared<FakeLauncher>(launcherAccepts);
    _makeUpgrade(m_launcher);
}

void TestUpgrade::_makeUpgrade(std::shared_ptr<UpgradeLauncher> launcher)
{
    CUpgrade::Options options;
    options.server.productionHost = m_server->base(QStringLiteral("localhost"));
    options.server.productionFallback = m_server->base();
    options.server.requestTimeoutMs = 20000;
    // Adds the server's certificate to the default authorities; without it every request would
    // fail the handshake.
    options.sslConfiguration = m_server->trustingConfiguration();
    options.launcher = std::move(launcher);
    options.downloadFolder = m_env->publicDir() + QStringLiteral("/Pylo/Upgrade");
    options.warningBox = [this](const QString &title, const QString &text) { _onWarningBox(title, text); };
    m_upgrade = std::make_unique<CUpgrade>(options);
    // The facade is the context object, so this counter connection ends when cleanup destroys the
    // facade.
    connect(m_upgrade.get(), &CUpgrade::sigCloseMainApp, m_upgrade.get(), [this] { ++m_closes; });
}

// Stands in for the modal box. While it is open, everything the worker sent
// after its message is delivered, as a real box's event loop would: the
// worker's thread has finished its job once a blocking call has passed it.
void TestUpgrade::_onWarningBox(const QString &title, const QString &text)
{
    // invokeMethod with BlockingQueuedConnection returns only after the probe's empty lambda has
    // run on the worker thread, which means the worker got back to its event loop and had finished
    // the job that sent this box.
    if (QThread *worker = m_launcher ? m_launcher->callerThread() : nullptr) {
        auto *probe = new QObject;
        probe->moveToThread(worker);
        QMetaObject::invokeMethod(probe, [] {}, Qt::BlockingQueuedConnection);
        probe->deleteLater();
    }
    // Delivers what the worker queued before going idle, such as a close request, so
    // closesWhileOpen reflects it just as a real box's loop would.
    QCoreApplication::processEvents();
    m_boxes.append({title, text, m_closes});
}

// Both answers are under id 7 from kOffer; the md5 answer is the text the downloaded file is
// checked against.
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
    // checkForUpgrade must return 0 to start a query, and exactly one sigUpgradeAvailable must
    // arrive within 30 s.
    return m_upgrade->checkForUpgrade(QStringLiteral("v1.2.3"), false) == 0 && available.wait(30000)
        && available.count() == 1;
}

void TestUpgrade::queryOfferSignalsAvailable()
{
    _makeUpgrade();
    QVERIFY(_queryOffer());
    // Only one request reached the server, so the query was answered from the production host
    // without using the fallback.
    QCOMPARE(m_server->requests(), QStringList({kVersionPath}));
    QCOMPARE(m_upgrade->upgradeInfoJson(), QString::fromUtf8(kOffer));
}

void TestUpgrade::checkWhileBusyQueuesNothing()
{
    // A stalled answer keeps the first query in flight, so the facade stays busy for the rest of
    // the test.
    UpdateTestAnswer stall;
    stall.mode = UpdateTestAnswer::Stall;
    m_server->setAnswer(kVersionPath, stall);
    _makeUpgrade();
    QSignalSpy received(m_server.get(), &UpdateTestServer::requestReceived);
    QCOMPARE(m_upgrade->checkForUpgrade(QStringLiteral("v1.2.3"), false), 0);
    // Waits until the server has the request, so the facade is certainly busy before the second
    // call.
    QVERIFY(received.wait(30000));

    // A second check while one runs is refused with -1, and a stored offer given while busy is
    // dropped: upgradeInfoJson stays empty.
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
    // Lets any queued signal arrive before counting: storing an offer must not announce it.
    QCoreApplication::processEvents();
    QCOMPARE(available.count(), 0);

    // The dialog shows the stored offer.
    DialogDriver driver({{always, [](UpgradeDialog *dialog) {
                              QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(),
                                       QStringLiteral("v2.0.0"));
                              dialog->close();
                          }}});
    m_upgrade->showDialog(m_parent.get());
    // showDialog blocks until the dialog closes, so by now the single step has run and closed it.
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
    // installerReady() must stay false throughout, since no installer is downloaded in this test.
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    std::atomic_bool stop{false};
    std::atomic_int reads{0};
    std::atomic_int torn{0};
    const QString offer = QString::fromUtf8(kOffer);
    // The reader counts as torn any non-empty answer that differs from the whole offer, and any
    // moment the installer is reported ready.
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
    // Up to 40 rounds of a fresh query followed by a stored offer, stopping early if a query
    // fails; each round swaps the held answer from the worker and from this thread.
    for (int round = 0; round < 40 && answered; ++round) {
        answered = _queryOffer();
        m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, offer);
    }
    stop = true;
    reader.join();
    QVERIFY(answered);
    // Guards against a reader that never ran, which would make a zero torn count meaningless.
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
    QCOMPARE(m_upgrade->upgradeInfoJson(), offer);
}

void TestUpgrade::statesWithoutDialogShowNothing_data()
{
    QTest::addColumn<int>("state");
    // One row per state number; each is delivered with no dialog open.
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

    // Called by name through the meta-object, so onUpgradeState is reached even though the test
    // holds no direct way to call it.
    QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, state));
    QCoreApplication::processEvents();
    // None of these states may show a box, announce an offer or ask the application to end when no
    // dialog is open.
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(available.count(), 0);
    QCOMPARE(closes.count(), 0);
}

void TestUpgrade::stateAvailableAlsoWithDialog()
{
    _makeUpgrade();
    QSignalSpy available(m_upgrade.get(), &CUpgrade::sigUpgradeAvailable);
    // Same thread and no connection type, so the call is direct and the signal has fired by the
    // next line.
    QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, 11));
    QCOMPARE(available.count(), 1);

    int whileOpen = -1;
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState", Q_ARG(int, 11));
                              // A second delivery while the dialog is open announces the offer
                              // again, making the count 2.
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
    // Only the md5 request stalls, so a click in the downloading rows starts a download that stays
    // in progress until the state arrives.
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), stall);
    _makeUpgrade();
    m_upgrade->setUpgradeInfo(QStringLiteral("v1.2.3"), false, QString::fromUtf8(kOffer));
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              if (downloading)
                                  actionButton(dialog)->click();
                              // Queued, so the state arrives from the dialog's own event loop
                              // after the click has returned, as a worker's report would.
                              QMetaObject::invokeMethod(m_upgrade.get(), "onUpgradeState",
                                                        Qt::QueuedConnection, Q_ARG(int, state));
                          }}});
    m_upgrade->showDialog(m_parent.get());

    QCOMPARE(driver.done(), 1);
    // Only the failure box, no abort question; no cause is known here.
    QCOMPARE(answerer.texts(),
             QStringList({QStringLiteral(
                 "Fail.\nNothing was installed. Press New version to try again.")}));
    // The box title is the application display name set in initTestCase, the icon Critical, and
    // the parent the widget given to showDialog.
    QCOMPARE(answerer.titles(), QStringList({QStringLiteral("Pylo Kestrum DB Server")}));
    QCOMPARE(answerer.icons().first(), QMessageBox::Critical);
    QCOMPARE(answerer.parents().first(), m_parent.get());
    // The failure also closed the dialog, which is why showDialog returned.
    QVERIFY(!openDialog());
}

void TestUpgrade::secondShowDialogReturnsAtOnce()
{
    _makeUpgrade();
    int dialogsWhileOpen = 0;
    DialogDriver driver({{always, [&](UpgradeDialog *dialog) {
                              // The nested call must return without opening a second dialog while
                              // the first is still shown.
                              m_upgrade->showDialog(m_parent.get());
                              dialogsWhileOpen = m_parent->findChildren<UpgradeDialog *>().size();
                              dialog->close();
                          }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 1);
    QCOMPARE(dialogsWhileOpen, 1);
    // After the dialog closes no UpgradeDialog remains under the parent.
    QVERIFY(m_parent->findChildren<UpgradeDialog *>().isEmpty());
}

void TestUpgrade::downloadAndInstallThroughDialog()
{
    // The served checksum is the hex MD5 of the installer, so the download verifies.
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
    // 20000 bytes of 20000, as traced from kInstaller's 10 bytes times 2000.
    QCOMPARE(progressText, QStringLiteral("100%  (20000 / 20000)"));

    QVERIFY(closes.wait(30000));
    // First argument of the first emission; a successful start asks to end with 0.
    QCOMPARE(closes.first().first().toInt(), 0);
    QCOMPARE(m_launcher->opened(),
             QStringList({m_env->publicDir() + QStringLiteral("/Pylo/Upgrade/PyloSetup.exe")}));
}

void TestUpgrade::failedDownloadClosesDialog()
{
    // Has the length of a hex MD5 digest but is not the installer's digest, so the download fails
    // its check.
    _serveInstaller(QByteArray(32, 'a'));
    _makeUpgrade();
    QVERIFY(_queryOffer());

    MessageBoxAnswerer answerer(QMessageBox::Ok);
    // One click starts the download; the failure box then closes the dialog, so no further step is
    // needed.
    DialogDriver driver({{always, [](UpgradeDialog *dialog) { actionButton(dialog)->click(); }}});
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(answerer.texts(),
             QStringList({QStringLiteral(
                 "Fail: the downloaded file does not match the update server's checksum.\n"
                 "Nothing was installed. Press New version to try again.")}));
    // A file that failed its checksum is never handed to the launcher.
    QVERIFY(m_launcher->opened().isEmpty());
}

void TestUpgrade::delegateGatesInstall()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade();
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    // Nothing is downloaded yet, so the delegate must not see an installer as ready.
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
    // With a delegate set, the install waits for continueInstall: no close and no launch happen on
    // their own.
    QVERIFY(closes.isEmpty());
    QVERIFY(m_launcher->opened().isEmpty());
    // Hands the install back to the facade, which then launches the installer and asks to end with
    // 0.
    delegate->continueInstall();
    QVERIFY(closes.wait(30000));
    QCOMPARE(closes.first().first().toInt(), 0);
    QCOMPARE(m_launcher->opened().size(), 1);
    QCOMPARE(delegate->notStarted, 0);
}

void TestUpgrade::delegateHearsWhenInstallerNotStarted()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    // The fake launcher refuses, so the installer cannot be started.
    _makeUpgrade(false);
    auto *delegate = new RecordingDelegate;
    m_upgrade->setPrepareInstallDelegate(delegate);
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    DialogDriver driver(downloadThenInstall());
    m_upgrade->showDialog(m_parent.get());
    // Lets the delegate go on, after which the refused start is reported to it rather than in a
    // box.
    delegate->continueInstall();

    QTRY_COMPARE_WITH_TIMEOUT(delegate->notStarted, 1, 30000);
    // The delegate tells where the copy is as it puts the service back; its
    // program stays.
    QVERIFY2(delegate->message.endsWith(QStringLiteral("\n") + m_env->publicDir()
                                        + QStringLiteral("/Pylo/Upgrade/PyloSetup.exe")),
             qPrintable(delegate->message));
    // The delegate hears of the failure instead of a box, and the application is not asked to end.
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(closes.isEmpty());
}

// The installer cannot be started and the dialog has closed: a box tells the
// user where the downloaded copy is, and the application ends only after it.
void TestUpgrade::manualInstallIsToldBeforeTheEnd()
{
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade(false);
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    DialogDriver driver(downloadThenInstall());
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 3);
    // The close request waits for the box; closesWhileOpen below confirms it came after the box
    // was dismissed.
    QVERIFY(closes.wait(30000));
    QCOMPARE(closes.count(), 1);
    // The code used when the installer could not be started; 0 is used on success.
    QCOMPARE(closes.first().first().toInt(), 500);

    QCOMPARE(m_boxes.size(), 1);
    const Box box = m_boxes.first();
    QCOMPARE(box.title, QStringLiteral("Pylo Kestrum DB Server"));
    const QString prefix =
        QStringLiteral("You need to be an administrator of this computer to upgrade PyloVKT "
                       "software. The installer was not started: the stand-in refused it.\n"
                       "Install it from the downloaded copy:\n");
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    // Whatever follows the fixed prefix is the path of the downloaded copy, which must exist.
    const QString copy = box.text.mid(prefix.size());
    QVERIFY2(copy.endsWith(QStringLiteral("PyloSetup.exe")) && QFile::exists(copy), qPrintable(copy));
    QCOMPARE(box.closesWhileOpen, 0);
}

// The installer goes missing or is changed between its download and the
// Install click: nothing is started, a box says so and how to try again,
// and the program goes on.
void TestUpgrade::missingOrChangedInstallerIsTold_data()
{
    QTest::addColumn<bool>("missing");
    QTest::newRow("missing") << true;
    QTest::newRow("changed") << false;
}

void TestUpgrade::missingOrChangedInstallerIsTold()
{
    QFETCH(bool, missing);
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    _makeUpgrade();
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    const QString installer = m_env->publicDir() + QStringLiteral("/Pylo/Upgrade/PyloSetup.exe");
    // Runs between the download and the Install click: deletes the file, or appends the 7 bytes of
    // "changed" so its checksum no longer matches.
    DialogDriver driver(downloadThenInstall([&](UpgradeDialog *) {
        QFile file(installer);
        if (missing)
            QVERIFY(file.remove());
        else
            QVERIFY(file.open(QIODevice::Append) && file.write("changed") == 7);
    }));
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 3);
    // The box comes from the worker, so the test polls for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, 30000);
    QCOMPARE(m_boxes.first().title, QStringLiteral("Pylo Kestrum DB Server"));
    QCOMPARE(m_boxes.first().text,
             CUpgrade::installerNotReadyText()
                 + QStringLiteral(" Press New version to download it again."));
    QVERIFY(m_launcher->opened().isEmpty());
    QCoreApplication::processEvents();
    // After processing pending events there is still no close request: the program goes on.
    QVERIFY(closes.isEmpty());
}

// The desktop's handler runs as a child with the file as its argument; it
// has started the installer when it ends with exit status 0 or still runs
// at the bound (it is then left running). A handler that cannot open the
// file, or cannot be run, ends the management program after a box that
// names the downloaded copy; the controller's delegate hears it instead,
// puts the service back and tells it, and its program stays.
void TestUpgrade::handlerExitStatusDecidesTheStart_data()
{
    QTest::addColumn<QByteArray>("handlerEnd");
    QTest::addColumn<bool>("withDelegate");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("boundMs");
    // Default bound for every row except the held one, which uses 1000 ms.
    const int bound = DesktopUpgradeLauncher::kDefaultTimeLimitMs;
    QTest::newRow("handler opens it") << QByteArray("exit 0") << false << QString() << bound;
    QTest::newRow("no application for the type")
        << QByteArray("exit 3") << false << QStringLiteral("xdg-open ended with exit code 3") << bound;
    QTest::newRow("no application, controller")
        << QByteArray("exit 4") << true << QStringLiteral("xdg-open ended with exit code 4") << bound;
    // An empty script body means no handler file is written, so running it fails.
    QTest::newRow("handler missing")
        << QByteArray() << false << QStringLiteral("xdg-open could not be run: ") << bound;
    // It waits (for the application it started, as some desktops' handlers
    // do) until the test lets it go.
    QTest::newRow("handler still running at the bound")
        << QByteArray("read line < \"$0.release\"") << false << QString() << 1000;
}

void TestUpgrade::handlerExitStatusDecidesTheStart()
{
    QFETCH(QByteArray, handlerEnd);
    QFETCH(bool, withDelegate);
    QFETCH(QString, failure);
    QFETCH(int, boundMs);

    const QString handler = m_env->root() + QStringLiteral("/xdg-open");
    const QString handed = m_env->root() + QStringLiteral("/handed");
    // A handler held past its bound waits on this pipe.
    const QString release = handler + QStringLiteral(".release");
    // A bound below the default marks the row whose handler waits on the pipe.
    const bool held = boundMs < DesktopUpgradeLauncher::kDefaultTimeLimitMs;
    if (held)
        QCOMPARE(::mkfifo(QFile::encodeName(release).constData(), 0600), 0);
    if (!handlerEnd.isEmpty()) {
        QFile script(handler);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records its arguments joined by spaces, then ends as the row says.
        script.write("#!/bin/sh\nprintf '%s' \"$*\" > '" + QFile::encodeName(handed) + "'\n"
                     + handlerEnd + "\n");
        script.close();
        // Owner-only read, write and execute, so the file can be run as the handler.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    _serveInstaller(QCryptographicHash::hash(kInstaller, QCryptographicHash::Md5).toHex());
    // The fake launcher is dropped, so _onWarningBox skips the worker probe for these rows.
    m_launcher.reset();
    _makeUpgrade(std::make_shared<DesktopUpgradeLauncher>(handler, boundMs));
    // Only the controller row has a delegate; with null the failures go to a box and end the
    // application.
    auto *delegate = withDelegate ? new RecordingDelegate : nullptr;
    m_upgrade->setPrepareInstallDelegate(delegate);
    QVERIFY(_queryOffer());

    QSignalSpy closes(m_upgrade.get(), &CUpgrade::sigCloseMainApp);
    DialogDriver driver(downloadThenInstall());
    m_upgrade->showDialog(m_parent.get());
    QCOMPARE(driver.done(), 3);
    if (delegate)
        delegate->continueInstall();
    const QString installer = m_env->publicDir() + QStringLiteral("/Pylo/Upgrade/PyloSetup.exe");
    if (failure.isEmpty()) {
        // Success: exit 0, or still running at the bound, asks to end with 0 and shows no box.
        QVERIFY(closes.wait(30000));
        QCOMPARE(closes.first().first().toInt(), 0);
        QVERIFY(m_boxes.isEmpty());
    } else if (delegate) {
        // The delegate hears the failure; no close is asked and no box appears.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->notStarted, 1, 30000);
        QCoreApplication::processEvents();
        QVERIFY(closes.isEmpty());
        QVERIFY(m_boxes.isEmpty());
    } else {
        // Without a delegate, one box naming the copy is shown before one close request with code
        // 500.
        QVERIFY(closes.wait(30000));
        QCOMPARE(closes.count(), 1);
        QCOMPARE(closes.first().first().toInt(), 500);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.first().closesWhileOpen, 0);
    }
    if (!handlerEnd.isEmpty()) {
        // A handler still running at the bound may not have written yet.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(handed).size() > 0, 30000);
        QFile argument(handed);
        QVERIFY(argument.open(QIODevice::ReadOnly));
        // The handler was given the installer's path as its only argument.
        QCOMPARE(QString::fromLocal8Bit(argument.readAll()), installer);
    }
    if (held) {
        QFile letGo(release);
        QVERIFY(letGo.open(QIODevice::WriteOnly));
        // Writing a line lets the waiting script finish, so no child is left blocked after the
        // test.
        letGo.write("\n");
    }
    if (failure.isEmpty())
        return;
    const QString message = delegate ? delegate->message : m_boxes.first().text;
    // handler.chopped(8) drops "xdg-open", so with row three the text reads root + "/xdg-open
    // ended with exit code 3" after the fixed phrase.
    QVERIFY2(message.contains(QStringLiteral("The installer was not started: ") + handler.chopped(8)
                              + failure),
             qPrintable(message));
    // The copy it names stands on a line of its own and is the installer.
    QFile copy(message.section(QLatin1Char('\n'), -1));
    QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(message));
    QCOMPARE(copy.readAll(), kInstaller);
}

// Creates the QApplication the widget tests need and runs every private slot.
QTEST_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
